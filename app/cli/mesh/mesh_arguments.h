#pragma once
#include <string>
#include <vector>

// The command lines of the mesh commands:
//   mesh NAME[:PORT] | HOST:PORT,HOST:PORT... [--seconds N] [--parallel N] [--omit N] [--threads N]
//        [--name NAME] [--self ADDRESS[,ADDRESS...]] [--every DURATION]
//   mesh-report [FILE...] [--tolerance P%] [-o FILE.svg [--title TEXT]] [--json]
enum class MeshCommand { Mesh, Report, Help, Invalid };

struct MeshArguments {
    MeshCommand command = MeshCommand::Invalid;
    // mesh: the peers' text as given (UTF-8).
    std::string peers;
    int seconds = 10;
    int parallel = 1;
    int omitSeconds = 0;
    // 0: the processors, at most one per connection.
    int threads = 0;
    // The node's name in the records; empty: the host name.
    std::string name;
    // Addresses of this machine besides its interfaces' (a pod's address behind a NAT, say).
    std::vector<std::string> self;
    // Seconds from the start of one round to the start of the next; 0: a single round.
    long everySeconds = 0;

    // mesh-report: the files to read; none: standard input ("-" names it too).
    std::vector<std::string> inputs;
    // Pairs more than this many percent below the median are flagged.
    double tolerancePercent = 10;
    std::string svgPath;
    std::string title;
    bool json = false;

    // Why the command line is invalid, for the one line before the usage text.
    std::string problem;
};

// True when the command line names one of the mesh commands, which read their own words.
bool IsMeshCommandLine(const std::vector<std::string>& arguments);
MeshArguments ParseMeshArguments(const std::vector<std::string>& arguments);
std::string MeshUsageText();

// "30s", "5m", "1h", or a bare number of seconds; from 1 s to a year.
bool ParseDuration(const std::string& text, long* seconds);
// "10%" or "10", from 0 to 100, decimals allowed.
bool ParsePercent(const std::string& text, double* percent);

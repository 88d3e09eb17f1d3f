#pragma once
#include <string>
#include <vector>

// The command line of the headless front end:
//   listen [PORT] [--bind ADDRESS] [--length SIZE] [--threads N] [--metrics [ADDRESS:]PORT] [run options]
//   test HOST:PORT [--parallel N] [--threads N] [run options]
//   chart LOG [LOG...] -o FILE.svg [--title TEXT] [--units bytes|bits] [--size WIDTHxHEIGHT]
// with the run options [--seconds N] [--json] [--units bytes|bits] [--omit N] [--chart FILE.svg
// [--title TEXT] [--size WIDTHxHEIGHT]].
enum class CliCommand { Listen, Test, Chart, Help, Version, Invalid };

struct CliArguments {
    CliCommand command = CliCommand::Invalid;
    // The command line's texts are UTF-8 on every system.
    // The port text (listen) or the address text (test), read later exactly as the dialog reads
    // its boxes. Empty for listen without a port.
    std::string target;
    bool hasTarget = false;
    // How long to run before stopping by itself; 0 runs until Ctrl+C or SIGTERM.
    int seconds = 0;
    // One JSON object per line on standard output instead of the speed label's text. Only --json as
    // a word of its own counts, never as another option's value ("--chart --json" names a chart).
    bool json = false;
    // test: connections to the server side by side.
    int parallel = 1;
    // Seconds at the start left out of the summary's average (TCP's slow start).
    int omitSeconds = 0;
    // listen: the bytes of every send (1 KiB to 1 MiB); the dialogs' block unless given.
    int sendLength = 4096;
    // The component's worker threads for the side (1 to kMaxWorkerThreads); 0 when not given: the
    // processors, and for a test no more than its connections.
    int threads = 0;
    // listen: the local address to listen on; empty: every local IPv4 address.
    std::string bindAddress;
    // listen --metrics [ADDRESS:]PORT: where Prometheus metrics are served (the address without
    // brackets; 127.0.0.1 unless given). metricsPort -1: not served; 0: a port the system chooses.
    std::string metricsAddress;
    int metricsPort = -1;
    // --units bits: decimal bit rates in the lines, the summary and the chart.
    bool inBits = false;
    // chart: the speed logs to draw. All paths are the command line's own text.
    std::vector<std::string> logs;
    // The chart to write (chart's -o, or --chart of a run); empty: none.
    std::string chartPath;
    std::string chartTitle;
    bool hasChartTitle = false;
    int chartWidth = 960;
    int chartHeight = 540;
    // Why the command line is invalid, for the one line before the usage text.
    std::string problem;
};

// The most connections --parallel opens.
inline constexpr int kMaxParallelStreams = 128;
// The range of --length.
inline constexpr int kMinSendLength = 1024;
inline constexpr int kMaxSendLength = 1024 * 1024;
// The most worker threads --threads asks for.
inline constexpr int kMaxWorkerThreads = 64;

// The worker threads of a side: those asked for, else the processors, and for a test no more
// than its connections.
int WorkerThreadsFor(const CliArguments& arguments, int processors);

// The one reading of the command line. A refused line gives Invalid with the first fault found,
// and still `json` when --json stands in an option's place, so that the fault is answered in JSON.
CliArguments ParseCliArguments(const std::vector<std::string>& arguments);
std::string CliUsageText();

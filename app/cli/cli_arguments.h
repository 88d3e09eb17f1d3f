#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/listen/metrics_endpoint.h"
#include "app/cli/listen/web_endpoint.h"

// The command line of the headless front end:
//   listen [PORT] [--bind ADDRESS] [--length SIZE] [--threads N] [--max-clients N]
//          [--max-per-address N] [--client-seconds S] [--start-seconds S]
//          [--allow PREFIX[,PREFIX...]]
//          [--metrics [ADDRESS:]PORT] [--web [ADDRESS:]PORT] [run options]
//   test HOST:PORT [--parallel N] [--threads N] [--upload | --bidir] [--length SIZE] [--zerocopy] [--rate BITS]
//        [--congestion NAME] [--sender-figures] [--idle SECONDS | --no-latency] [run options]
//   chart LOG [LOG...] -o FILE.svg [--title TEXT] [--units bytes|bits] [--size WIDTHxHEIGHT]
// with the run options [--seconds N] [--json] [--units bytes|bits] [--omit N] [--chart FILE.svg
// [--title TEXT] [--size WIDTHxHEIGHT]].
enum class CliCommand { Listen, Test, Chart, Help, Version, Invalid };

// Which way a test's payload flows: the server sends (the plain wire, as the dialogs test), the
// client sends (--upload), or both at once (--bidir).
enum class TestDirection { Download, Upload, Both };

// listen's --start-seconds unless given: a client sends its start message as soon as it has
// connected, and even a first segment lost twice (TCP resends after 1 s, then 2 s more) arrives
// well within it.
inline constexpr int kDefaultStartSeconds = 10;
// test's idle phase unless --idle says otherwise, and the longest it may be.
inline constexpr double kDefaultIdleSeconds = 2;
inline constexpr int kMaxIdleSeconds = 60;
// The most --max-clients takes.
inline constexpr int kMaxClientsLimit = 1000000;
// Descriptors kept for the program's own files (the speed log and its rotation, the console, the
// component, the listening socket) when --max-clients follows the open-file limit.
inline constexpr long kReservedFiles = 32;
// Connections beyond the most are refused in their accept callback, which runs on the worker that
// takes them, after the listener has accepted a turn's worth (up to 64) of them: a flood holds
// that many descriptors for a moment before any is refused and closed.
inline constexpr long kRefusalFiles = 64;
// Each worker thread's poller and its wake-up: opened only once the server starts, after the
// open files are counted.
inline constexpr long kFilesPerWorkerThread = 2;
// The metrics endpoint with --metrics, the web endpoint with --web.
inline constexpr long kMetricsFiles = kMetricsEndpointFiles;
inline constexpr long kWebFiles = kWebEndpointFiles;
// --max-clients where the system has no open-file limit (Windows): the most clients the server
// is tested to hold.
inline constexpr int kMaxClientsWithoutFileLimit = 10000;

// The range of --length.
inline constexpr int kMinSendLength = 1024;
inline constexpr int kMaxSendLength = 1024 * 1024;
// The CLI's send unless --length says otherwise. The dialogs send 4096 bytes, and so did the CLI,
// at half of iperf3's speed on one stream; 16 KiB moves about 2.3 times as much on one loopback
// stream and still shares among ten thousand clients fairly (Jain's index 0.992 to 0.994 here).
// Larger sends move more on one stream, but from 32 KiB on, ten thousand clients were no longer
// served evenly (0.70 to 0.99 at 32 and 64 KiB, about 0.8 at 128 KiB and 1 MiB).
inline constexpr int kDefaultSendLength = 16 * 1024;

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
    // test: --upload or --bidir, which speak the wire's extension.
    TestDirection direction = TestDirection::Download;
    // listen: the bytes of every send; test: of every upload send (1 KiB to 1 MiB).
    int sendLength = kDefaultSendLength;
    bool lengthGiven = false;
    // listen, and test's uploads: --zerocopy sends the zero blocks without copying them from the
    // program's memory (sendfile where the system has it).
    bool zeroCopy = false;
    // test --rate: the bits per second each stream's sender keeps to; 0: as fast as it goes.
    std::uint64_t rateBits = 0;
    // test --rate 0: no stream at all, only the latency probes for the test's seconds.
    bool probesOnly = false;
    // test --congestion: the congestion control of the test's senders (the server's downloads,
    // this machine's uploads); empty: each system's own.
    std::string congestionControl;
    // test --sender-figures: a download speaks the wire's extension, so that the server's TCP
    // figures (the sender's) come with it.
    bool senderFigures = false;
    // test: latency probes on the test's control connection (--no-latency leaves them out), and
    // the seconds of the idle phase before the streams open (--idle).
    bool latency = true;
    double idleSeconds = kDefaultIdleSeconds;
    // The component's worker threads for the side (1 to kMaxWorkerThreads); 0 when not given: the
    // processors, and for a test no more than its connections.
    int threads = 0;
    // listen: the local address to listen on; empty: every local IPv4 address.
    std::string bindAddress;
    // listen --metrics [ADDRESS:]PORT: where Prometheus metrics are served (the address without
    // brackets; 127.0.0.1 unless given). metricsPort -1: not served; 0: a port the system chooses.
    std::string metricsAddress;
    int metricsPort = -1;
    // listen --web [ADDRESS:]PORT: where the server's page and its browser tests are served, read
    // as --metrics. webPort -1: not served.
    std::string webAddress;
    int webPort = -1;
    // listen: the most clients served at once; 0 when not given (DefaultMaxClients).
    int maxClients = 0;
    // listen: the most open connections from one peer address; 0: no limit.
    int maxPerAddress = 0;
    // listen: the longest a client's stream may run, in seconds; 0: no limit.
    int clientSeconds = 0;
    // listen: how long a new connection may take to send its start message, in seconds; 0: no limit.
    int startSeconds = kDefaultStartSeconds;
    // listen: the address prefixes whose peers are served; empty: every peer.
    std::vector<std::string> allowed;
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
// The range of --rate, in bits per second.
inline constexpr std::uint64_t kMinRateBits = 8000;
inline constexpr std::uint64_t kMaxRateBits = 10000000000000ull;
// The most worker threads --threads asks for.
inline constexpr int kMaxWorkerThreads = 64;

// The worker threads of a side: those asked for, else the processors, and for a test no more
// than its connections.
int WorkerThreadsFor(const CliArguments& arguments, int processors);

// --max-clients unless given: as many as the open-file limit holds beside the files already open,
// the worker threads' pollers, the metrics endpoint (`metrics`) and a reserve, so that a client
// beyond is refused at once instead of waiting in the system's queue; kMaxClientsWithoutFileLimit
// where the system has no such limit.
int DefaultMaxClients(bool hasLimit, long openFiles, long limit, int workerThreads, long endpointFiles);

// The one reading of the command line. A refused line gives Invalid with the first fault found,
// and still `json` when --json stands in an option's place, so that the fault is answered in JSON.
CliArguments ParseCliArguments(const std::vector<std::string>& arguments);
std::string CliUsageText();

/*
 * Turns the words of the command line into one CliArguments and works out the worker threads and
 * the client limit that the line leaves open. Small readers each check the text of one kind of
 * option value and store a result only when the whole text is well formed. ParseCliArguments picks
 * the command from the first word, reads the other words in one pass, and checks combinations of
 * options only after that, because options may come in any order. A fault does not stop the pass:
 * the first one is kept and turns the command into Invalid at the end, unless help or the version
 * was asked for. WorkerThreadsFor reads the parsed result, and DefaultMaxClients takes a worker
 * thread count such as it returns.
 */
#include "app/cli/cli_arguments.h"

#include "app/cli/option_reading.h"
#include "app/cli/test_target.h"
#include "platform/code_page.h"
#include "speedtest/address_prefix.h"
#include "speedtest/wire_extension.h"

#include <cstddef>

namespace {

// A size in bytes: plain digits, or digits followed by K (KiB) or M (MiB), within the range.
bool ParseByteSize(const std::string& text, long lowest, long highest, long* bytes) {
    // back() on an empty string is undefined, so the empty text has to leave before the suffix is
    // looked at.
    if (text.empty()) return false;
    long unit = 1;
    std::string digits = text;
    const char last = text.back();
    if (last == 'K' || last == 'k') unit = 1024;
    if (last == 'M' || last == 'm') unit = 1024 * 1024;
    // Only a recognised suffix is cut off. Any other trailing letter stays in digits, where
    // ParseWholeNumber gets to judge it.
    if (unit != 1) digits.pop_back();
    long number = 0;
    // At most 9 digits, so that the product stays far inside a long.
    if (!ParseWholeNumber(digits, 0, 999999999, &number) || number > highest / unit) return false;
    // The count was compared with highest / unit before this product, so the product cannot pass
    // highest. With a highest of 1048576, "1M" gives 1 against 1048576 / 1048576 = 1 and passes,
    // while "2M" is refused without being multiplied.
    number *= unit;
    // The lower bound applies to bytes, not to the typed number: with a lowest of 1024, "1K"
    // passes as 1024 and "1000" is refused.
    if (number < lowest) return false;
    *bytes = number;
    // Only this success path writes *bytes, so a refused text leaves the caller's number as it
    // was.
    return true;
}

// A bit rate: a whole number of bits per second, or one with k, M, G or T (decimal: 100M is
// 100,000,000), from kMinRateBits to kMaxRateBits.
bool ParseBitRate(const std::string& text, std::uint64_t* bits) {
    // As in ParseByteSize, back() below needs at least one character.
    if (text.empty()) return false;
    std::uint64_t unit = 1;
    std::string digits = text;
    // Kilo is taken in either case, but mega, giga and tera only as capitals: the 'm' of "100m" is
    // no unit here and stays in digits.
    switch (text.back()) {
        case 'k': case 'K': unit = 1000; break;
        case 'M': unit = 1000 * 1000; break;
        case 'G': unit = 1000ull * 1000 * 1000; break;
        case 'T': unit = 1000ull * 1000 * 1000 * 1000; break;
        default: break;
    }
    if (unit != 1) digits.pop_back();
    long number = 0;
    // The cap of nine digits falls on the typed number, before the unit. A plain 1000000000 is
    // therefore refused, although "1G" names the same rate and is read as 1 times 1,000,000,000.
    if (!ParseWholeNumber(digits, 1, 999999999, &number)) return false;
    const std::uint64_t rate = static_cast<std::uint64_t>(number) * unit;
    // The limits are checked on the finished rate: "8k" is 8 * 1000 = 8000 and just passes, "7k"
    // does not.
    if (rate < kMinRateBits || rate > kMaxRateBits) return false;
    *bits = rate;
    return true;
}

// "WIDTHxHEIGHT", each from 200 to 10000 pixels.
bool ParseSize(const std::string& text, int* width, int* height) {
    // The first lowercase 'x' splits the text: in "960x540" it is at index 3, which leaves "960"
    // and "540". A second 'x' would land in the height's text.
    const std::size_t x = text.find('x');
    long w = 0;
    long h = 0;
    if (x == std::string::npos || !ParseWholeNumber(text.substr(0, x), 200, 10000, &w) ||
        !ParseWholeNumber(text.substr(x + 1), 200, 10000, &h)) {
        // Both halves are read into locals first, so a good width with a bad height changes
        // neither output, and the caller's default size stays whole.
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// "PORT", "ADDRESS:PORT" or "[IPV6]:PORT", the port from 0 to 65535; the address defaults to
// loopback, so that metrics and the web page are not served beyond this machine unless asked.
bool ParseHttpTarget(const std::string& text, std::string* address, int* port) {
    // With neither a bracket nor a colon in the text, these two starting values stand: the
    // loopback address, and the whole text as the port.
    std::string host = "127.0.0.1";
    std::string digits = text;
    if (!text.empty() && text.front() == '[') {
        // In "[::1]:9100" the "]:" is at index 4, so the host is the 3 characters from index 1,
        // "::1", and the port's digits start at index 6. A close of 1 means empty brackets, which
        // name no address.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos || close == 1) return false;
        host = text.substr(1, close - 1);
        digits = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // The last colon is the split, so "::1:9100" leaves the host "::1", which still holds a
        // colon and is refused. ":9100" leaves an empty host and is refused too, rather than
        // falling back to loopback.
        host = text.substr(0, colon);
        // An IPv6 address without brackets could not tell its last group from the port.
        if (host.empty() || host.find(':') != std::string::npos) return false;
        digits = text.substr(colon + 1);
    }
    long number = 0;
    // Port 0 is accepted on purpose: it asks the system to choose a port. Address and port are
    // stored together only after this check, so a refusal leaves both outputs untouched.
    if (!ParseWholeNumber(digits, 0, 65535, &number)) return false;
    *address = host;
    *port = static_cast<int>(number);
    return true;
}

}  // namespace

// The words come without the program's name: arguments[0] is already the command. Callers have to
// look at the returned command before the other fields, because a refused line can still carry
// values read from its good options.
CliArguments ParseCliArguments(const std::vector<std::string>& arguments) {
    CliArguments result;
    // The first fault found is the one reported, but the whole line is still read, so that what
    // each word is (an option, an option's value, an argument) is known everywhere: --json in an
    // option's place answers even a malformed line in JSON, --help or --version there shows the
    // help or the version, and none of them counts as another option's value.
    std::string problem;
    // Later faults are dropped, so the order of the refuse calls decides which message the user
    // sees: a bad word found in the loop wins over a bad combination found after it.
    const auto refuse = [&problem](const std::string& why) {
        if (problem.empty()) problem = why;
    };
    // Invalid stands here for "neither help nor version asked for". The first of the two on the
    // line wins, so "--version --help" shows the version.
    CliCommand shown = CliCommand::Invalid;
    const auto show = [&shown](CliCommand what) {
        if (shown == CliCommand::Invalid) shown = what;
    };

    // Index 1 skips the command word. With no words at all the loop below does not run, since 1 is
    // already past a size of 0.
    std::size_t first = 1;
    if (arguments.empty()) {
        refuse("no command given");
    } else if (arguments[0] == "listen") {
        result.command = CliCommand::Listen;
    } else if (arguments[0] == "test") {
        result.command = CliCommand::Test;
    } else if (arguments[0] == "chart") {
        result.command = CliCommand::Chart;
    } else {
        // Without a command the words are read as test's, from the first one on, where --help
        // and --version may stand alone.
        if (arguments[0] != "--help" && arguments[0] != "-h" && arguments[0] != "--version")
            refuse("unknown command: " + arguments[0]);
        // The first word is read again as an ordinary word. This is what lets a lone "--help"
        // reach show(), and lets a lone "--json" be refused as a command yet still set json.
        first = 0;
    }
    const bool isChart = result.command == CliCommand::Chart;
    const bool isListen = result.command == CliCommand::Listen;
    // True also when no command was recognised, so test's options are still read there with their
    // values. Checks that need a real test command compare result.command instead.
    const bool isTest = !isChart && !isListen;

    bool titleOrSizeGiven = false;
    bool idleGiven = false;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        // Bound before TakeOption is handed i, so argument goes on naming the option's own word in
        // the branches below.
        const std::string& argument = arguments[i];
        // These start afresh for each word, so nothing read for one option can leak into the next.
        // A plain number option such as --seconds given twice keeps its last value.
        std::string value;
        bool missing = false;
        long number = 0;
        if (argument == "--help" || argument == "-h") {
            show(CliCommand::Help);
        } else if (argument == "--version") {
            show(CliCommand::Version);
        } else if (argument == "--json") {
            // A chart prints no run, yet a refused chart line is still answered as asked.
            result.json = true;
            if (isChart) refuse("unknown option: --json");
        } else if (!isChart && TakeOption(arguments, i, "--seconds", &value, &missing)) {
            // At most a year.
            if (missing || !ParseWholeNumber(value, 1, 366L * 24 * 3600, &number))
                refuse("--seconds needs a positive whole number");
            // Stored even after a refusal. This does no harm, because the recorded problem turns
            // the command into Invalid before the result is returned.
            result.seconds = static_cast<int>(number);
        } else if (isTest && TakeOption(arguments, i, "--parallel", &value, &missing)) {
            if (missing || !ParseWholeNumber(value, 1, kMaxParallelStreams, &number)) {
                refuse("--parallel needs a whole number from 1 to " + std::to_string(kMaxParallelStreams));
            } else {
                result.parallel = static_cast<int>(number);
            }
        } else if (isTest && TakeOption(arguments, i, "--rate", &value, &missing)) {
            // No load at all: the test's probes alone, a ping over the test's own port.
            if (value == "0") {
                // "0" has to be caught before ParseBitRate, which takes no number below 1 and no
                // rate below kMinRateBits and would refuse it.
                result.probesOnly = true;
                result.rateBits = 0;
            } else if (missing || !ParseBitRate(value, &result.rateBits)) {
                refuse("--rate needs each stream's bit rate from 8k to 10T (a number of bits per second, or with k, M, G or "
                       "T: 100M), or 0 for no load" + (missing ? std::string() : ", not \"" + value + "\""));
            }
        } else if (isTest && TakeOption(arguments, i, "--congestion", &value, &missing)) {
            if (missing || !wire::CongestionNameFits(value)) {
                refuse("--congestion needs the name of a congestion control (reno, cubic, bbr: up to " +
                       std::to_string(wire::kMaxCongestionName) + " letters, digits, '_', '-' or '.')");
            } else {
                result.congestionControl = value;
            }
        } else if (isTest && argument == "--sender-figures") {
            result.senderFigures = true;
        } else if (isTest && argument == "--no-latency") {
            result.latency = false;
        } else if (isTest && TakeOption(arguments, i, "--idle", &value, &missing)) {
            // Noted apart from the value, because "--idle 2" equals the default and could not be
            // told from no --idle at all in the checks after the loop.
            idleGiven = true;
            if (missing || !ParseWholeNumber(value, 0, kMaxIdleSeconds, &number)) {
                refuse("--idle needs the idle phase's seconds, a whole number from 0 to " +
                       std::to_string(kMaxIdleSeconds));
            } else {
                result.idleSeconds = static_cast<double>(number);
            }
        } else if (!isChart && argument == "--zerocopy") {
            result.zeroCopy = true;
        } else if (isTest && (argument == "--upload" || argument == "--bidir")) {
            const TestDirection direction = argument == "--upload" ? TestDirection::Upload : TestDirection::Both;
            // Download means that neither option has been seen yet. Repeating the same option
            // passes, since the direction is unchanged; only a mix of the two is refused.
            if (result.direction != TestDirection::Download && result.direction != direction)
                refuse("--upload and --bidir go alone: --bidir tests both directions");
            result.direction = direction;
        } else if (!isChart && TakeOption(arguments, i, "--length", &value, &missing)) {
            if (missing || !ParseByteSize(value, kMinSendLength, kMaxSendLength, &number)) {
                refuse("--length needs a size from 1K to 1M (bytes, or a number with K or M)" +
                       (missing ? std::string() : ", not \"" + value + "\""));
            } else {
                result.sendLength = static_cast<int>(number);
                // "--length 16K" equals the default, so this flag, not the size, tells the later
                // check that the option was given.
                result.lengthGiven = true;
            }
        } else if (!isChart && TakeOption(arguments, i, "--threads", &value, &missing)) {
            // The lowest value is 1 because a threads of 0 is how WorkerThreadsFor knows that no
            // number was asked for.
            if (missing || !ParseWholeNumber(value, 1, kMaxWorkerThreads, &number)) {
                refuse("--threads needs a whole number from 1 to " + std::to_string(kMaxWorkerThreads) +
                       (missing ? std::string() : ", not \"" + value + "\""));
            } else {
                result.threads = static_cast<int>(number);
            }
        } else if (!isChart && TakeOption(arguments, i, "--omit", &value, &missing)) {
            if (missing || !ParseWholeNumber(value, 0, 366L * 24 * 3600, &number))
                refuse("--omit needs a whole number of seconds");
            result.omitSeconds = static_cast<int>(number);
        } else if (isListen && TakeOption(arguments, i, "--max-clients", &value, &missing)) {
            // 0 is refused here, unlike for --max-per-address, because a maxClients of 0 means
            // that the option was not given.
            if (missing || !ParseWholeNumber(value, 1, kMaxClientsLimit, &number)) {
                refuse("--max-clients needs a whole number from 1 to " + std::to_string(kMaxClientsLimit) +
                       (missing ? std::string() : ", not \"" + value + "\""));
            } else {
                result.maxClients = static_cast<int>(number);
            }
        } else if (isListen && TakeOption(arguments, i, "--max-per-address", &value, &missing)) {
            if (missing || !ParseWholeNumber(value, 0, kMaxClientsLimit, &number)) {
                refuse("--max-per-address needs a whole number from 0 to " + std::to_string(kMaxClientsLimit) +
                       " (0: no limit)" + (missing ? std::string() : ", not \"" + value + "\""));
            } else {
                result.maxPerAddress = static_cast<int>(number);
            }
        } else if (isListen && (TakeOption(arguments, i, "--client-seconds", &value, &missing) ||
                                TakeOption(arguments, i, "--start-seconds", &value, &missing))) {
            // One branch serves both options. The comparison covers just the 16 characters of
            // "--client-seconds", so whatever else the same word holds after the name does not
            // matter. The answer picks the name in the message, the upper limit and the field that
            // is written.
            const bool client = argument.compare(0, 16, "--client-seconds") == 0;
            const std::string name = client ? "--client-seconds" : "--start-seconds";
            // At most a day for a start message, a year for a stream; 0 is no limit.
            if (missing || !ParseWholeNumber(value, 0, client ? 366L * 24 * 3600 : 24L * 3600, &number)) {
                refuse(name + " needs a whole number of seconds (0: no limit)" +
                       (missing ? std::string() : ", not \"" + value + "\""));
            } else {
                (client ? result.clientSeconds : result.startSeconds) = static_cast<int>(number);
            }
        } else if (isListen && TakeOption(arguments, i, "--allow", &value, &missing)) {
            bool malformed = missing || value.empty();
            std::string bad;
            for (std::size_t start = 0; !malformed && start <= value.size();) {
                const std::size_t comma = value.find(',', start);
                const std::string item =
                    value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                // Parsed only to check the item; what is kept is the item's text. Several --allow
                // options add up, since each appends to the same list.
                AddressPrefix prefix;
                if (!ParseAddressPrefix(item, &prefix)) {
                    malformed = true;
                    bad = item;
                } else {
                    result.allowed.push_back(item);
                }
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (malformed)
                refuse("--allow needs address prefixes separated by commas (192.168.1.0/24,fe80::/10,::1)" +
                       (missing || value.empty() ? std::string() : ", not \"" + bad + "\""));
        } else if (isListen && TakeOption(arguments, i, "--bind", &value, &missing)) {
            if (missing || value.empty()) refuse("--bind needs an address");
            result.bindAddress = value;
        } else if (isListen && TakeOption(arguments, i, "--metrics", &value, &missing)) {
            // The port is left at -1, the mark of "not served", unless a target was read. Since 0
            // is a valid port, testing for a nonzero port would not tell the two apart.
            if (missing || !ParseHttpTarget(value, &result.metricsAddress, &result.metricsPort)) {
                refuse("--metrics needs [ADDRESS:]PORT (PORT 0 to 65535; IPv6 as [::1]:PORT)" +
                       (missing ? std::string() : ", not \"" + value + "\""));
            }
        } else if (isListen && TakeOption(arguments, i, "--web", &value, &missing)) {
            if (missing || !ParseHttpTarget(value, &result.webAddress, &result.webPort)) {
                refuse("--web needs [ADDRESS:]PORT (PORT 0 to 65535; IPv6 as [::1]:PORT)" +
                       (missing ? std::string() : ", not \"" + value + "\""));
            }
        } else if (!isChart && TakeOption(arguments, i, "--chart", &value, &missing)) {
            // An empty name cannot be let through, because an empty chartPath means that no chart
            // is wanted.
            if (missing || value.empty()) refuse("--chart needs a file name");
            result.chartPath = value;
        } else if (isChart && (TakeOption(arguments, i, "-o", &value, &missing) ||
                               TakeOption(arguments, i, "--output", &value, &missing))) {
            if (missing || value.empty()) refuse("-o needs a file name");
            // The chart command and the --chart of a run share this field, so RunChart and
            // WriteRunChart take their output file from the same place.
            result.chartPath = value;
        } else if (TakeOption(arguments, i, "--title", &value, &missing)) {
            if (missing) refuse("--title needs a text");
            result.chartTitle = value;
            // An empty title is allowed, so the flag and not the text tells OptionsOf whether to
            // replace its default title.
            result.hasChartTitle = true;
            titleOrSizeGiven = true;
        } else if (TakeOption(arguments, i, "--units", &value, &missing)) {
            if (missing || (value != "bytes" && value != "bits")) refuse("--units needs bytes or bits");
            result.inBits = value == "bits";
        } else if (TakeOption(arguments, i, "--size", &value, &missing)) {
            // This option and the two before it have no guard for the command: they are read for
            // all of them, and a run without --chart is turned down only after the loop.
            if (missing || !ParseSize(value, &result.chartWidth, &result.chartHeight))
                refuse("--size needs WIDTHxHEIGHT, each from 200 to 10000");
            titleOrSizeGiven = true;
        } else if (argument.compare(0, 2, "--") == 0 || (isChart && argument.compare(0, 1, "-") == 0)) {
            // Options of another command end up here too, because their own branches are guarded:
            // "listen --parallel 4" is refused at --parallel, and the 4 is then read as a word of
            // its own. For chart a single dash is enough to be an option, while listen and test
            // let "-1" through as their target.
            refuse("unknown option: " + argument);
        } else if (isChart) {
            result.logs.push_back(argument);
        } else if (!result.hasTarget) {
            // A single "-" followed by digits is a port ("-1" listens on 65535, as the port box does).
            result.target = argument;
            // Set apart from the text, so that even an empty word counts as the one target and a
            // second word is refused.
            result.hasTarget = true;
        } else {
            refuse("unexpected argument: " + argument);
        }
    }
    if (shown != CliCommand::Invalid) {
        // A fresh result leaves out everything read so far, including json and any fault, so "test
        // --seconds x --help" shows the help and no error.
        CliArguments help;
        help.command = shown;
        return help;
    }
    // From here on options are weighed against each other, which is only possible once the last
    // word has been read. Each refuse still gives way to a fault found earlier.
    if (result.command == CliCommand::Test && !result.hasTarget) refuse("test needs HOST:PORT");
    // Only test's target is checked here; listen's port text is passed on as it was typed.
    if (result.command == CliCommand::Test && result.hasTarget && !ParseTestTarget(Utf8To8Bit(result.target)).valid)
        refuse("an IPv6 address goes in brackets before the port: [ADDRESS]:PORT");
    if (isChart && result.logs.empty()) refuse("chart needs at least one speed log");
    if (isChart && result.chartPath.empty()) refuse("chart needs -o FILE.svg");
    // --units is left out of this rule because it also changes the printed lines and the summary,
    // so it makes sense without a chart.
    if (!isChart && result.chartPath.empty() && titleOrSizeGiven) refuse("--title and --size go with --chart");
    // Limited to test, because for listen the same option sizes the server's own sends and needs
    // no direction.
    if (isTest && result.lengthGiven && result.direction == TestDirection::Download)
        refuse("a test's --length sizes its uploads: it goes with --upload or --bidir");
    // Tests idleGiven rather than idleSeconds, which is 2 by default and would make a plain
    // --no-latency look like a conflict.
    if (isTest && idleGiven && !result.latency) refuse("--idle measures the latency: it does not go with --no-latency");
    if (isTest && result.probesOnly && !result.latency)
        refuse("--rate 0 measures the latency alone: it does not go with --no-latency");
    // Looks at the number of connections, not at whether --parallel was given, so "--rate 0
    // --parallel 1" passes and "--parallel 2" is refused.
    if (isTest && result.probesOnly && (result.direction != TestDirection::Download || result.parallel > 1 || idleGiven))
        refuse("--rate 0 opens no stream: it goes without --upload, --bidir, --parallel and --idle");
    if (isTest && result.zeroCopy && result.direction == TestDirection::Download)
        refuse("a test's --zerocopy sends its uploads: it goes with --upload or --bidir");
    // Only command and problem are changed. json keeps what the loop read, which lets the caller
    // answer the fault in the form that was asked for.
    if (!problem.empty()) {
        result.command = CliCommand::Invalid;
        result.problem = problem;
    }
    return result;
}

// A number given with --threads is returned as it is, even above a test's connections: --threads 8
// with --parallel 2 gives 8. Otherwise the processors decide, held between 1 and
// kMaxWorkerThreads.
int WorkerThreadsFor(const CliArguments& arguments, int processors) {
    if (arguments.threads > 0) return arguments.threads;
    // A processor count below 1 still gives one thread. With 16 processors and --parallel 4 a test
    // then gets 4 threads, while listen gets 16.
    int threads = processors < 1 ? 1 : (processors > kMaxWorkerThreads ? kMaxWorkerThreads : processors);
    if (arguments.command == CliCommand::Test && threads > arguments.parallel) threads = arguments.parallel;
    return threads;
}

// Counts one file for each client. Without a limit the other arguments are ignored and the fixed
// number is returned.
int DefaultMaxClients(bool hasLimit, long openFiles, long limit, int workerThreads, long endpointFiles) {
    if (!hasLimit) return kMaxClientsWithoutFileLimit;
    // With a limit of 1024, 10 files open, 4 worker threads and no endpoint, this is 1024 - 10 -
    // 32 - 64 - 2 * 4 = 910 clients. With a limit of 100 the same sum is -14, which the next step
    // has to catch.
    const long room =
        limit - openFiles - kReservedFiles - kRefusalFiles - kFilesPerWorkerThread * workerThreads -
        endpointFiles;
    // The bounds are applied while the value is still a long, so a very large file limit is cut to
    // kMaxClientsLimit before the cast to int. The floor of 1 also keeps the result away from 0,
    // which means "not given" in maxClients.
    return static_cast<int>(room < 1 ? 1 : (room > kMaxClientsLimit ? kMaxClientsLimit : room));
}

// The numbers in this text (the default 16K, the 128 connections, the 64 threads, the 10 start
// seconds and so on) are typed out, not built from the header's constants, so a changed constant
// needs its line here changed as well. The literals join into one string whose last part depends
// on the system; each branch of the #ifdef therefore ends the statement with its own semicolon. To
// ParseCliArguments the words mesh, mesh-report and service are unknown commands.
std::string CliUsageText() {
    return "usage: zanthe-speedtest-cli listen [PORT] [--bind ADDRESS] [--length SIZE] [--zerocopy]\n"
           "                                  [listen limits] [--metrics [ADDRESS:]PORT]\n"
           "                                  [--web [ADDRESS:]PORT] [run options]\n"
           "       zanthe-speedtest-cli test HOST:PORT [--parallel N] [--upload | --bidir]\n"
           "                                [--length SIZE] [--zerocopy] [--rate BITS]\n"
           "                                [--congestion NAME] [--sender-figures]\n"
           "                                [--idle SECONDS | --no-latency] [run options]\n"
           "       zanthe-speedtest-cli chart LOG [LOG...] -o FILE.svg [chart options]\n"
           "       zanthe-speedtest-cli mesh NAME[:PORT] | HOST:PORT,HOST:PORT,... [mesh options]\n"
           "       zanthe-speedtest-cli mesh-report [FILE...] [--tolerance P%] [-o FILE.svg]\n"
           "       zanthe-speedtest-cli service install [PORT] [as listen] | remove | start | stop\n"
           "       zanthe-speedtest-cli --help | --version\n"
           "run options:   [--seconds N] [--json] [--units bytes|bits] [--omit N] [--threads N]\n"
           "               [--chart FILE.svg [chart options]]\n"
           "chart options: [--title TEXT] [--units bytes|bits] [--size WIDTHxHEIGHT]\n"
           "listen limits: [--max-clients N] [--max-per-address N] [--client-seconds S]\n"
           "               [--start-seconds S] [--allow PREFIX[,PREFIX...]]\n"
           "\n"
           "listen  serves speed tests on PORT (default 48479; 0: any free port) on every local\n"
           "        IPv4 address, or on --bind ADDRESS (\"::\" for IPv6, and IPv4 where the system\n"
           "        allows; a link-local address with its interface: fe80::1%eth0). Every send\n"
           "        carries --length SIZE zero bytes (1K to 1M, e.g. 4096, 128K, 1M; default 16K).\n"
           "        --metrics [ADDRESS:]PORT serves Prometheus metrics at http://ADDRESS:PORT/metrics\n"
           "        (ADDRESS default 127.0.0.1; IPv6 as [::1]:PORT)\n"
           "        --web [ADDRESS:]PORT serves the server's page at http://ADDRESS:PORT/: who is\n"
           "        testing now, and a speed test any browser can run (ADDRESS as --metrics)\n"
           "        --max-clients N closes a connection beyond N open ones at once (default: as\n"
           "        many as the open-file limit holds); --max-per-address N closes one from a\n"
           "        peer address that holds N open ones (default 0: no limit); --client-seconds S\n"
           "        ends each stream S seconds after its start (default 0: no limit);\n"
           "        --start-seconds S closes a connection that has sent nothing S seconds after\n"
           "        its accept (default 10; 0: no limit); --allow serves only peers inside the\n"
           "        prefixes (192.168.1.0/24, fe80::/10, 127.0.0.1, ::1; default: every peer; an\n"
           "        IPv4 peer of \"::\" is matched by IPv4 prefixes only). With --json each client\n"
           "        gets records of its accept, start and end; as text a line at its end. Refused\n"
           "        connections are counted and told together, at most once a second\n"
           "test    measures the speed at which the server at HOST:PORT streams to this machine;\n"
           "        an IPv6 address goes in brackets: [::1]:5201, [fe80::1%eth0]:5201. --parallel N\n"
           "        (1 to 128) opens N connections and shows their sum. --upload measures the\n"
           "        other way (this machine sends, the server counts what arrives); --bidir both\n"
           "        at once, N connections each way. Both need a server of this version or later\n"
           "        (a dialog's server only sends: exit code 4); each send then carries --length\n"
           "        SIZE bytes (default 16K), and the server ends the test as finished.\n"
           "        --rate BITS paces each stream's sender to BITS per second (8k to 10T; k, M, G, T\n"
           "        are decimal: 100M), in either direction; it too needs such a server. --rate 0\n"
           "        opens no stream: the probes alone measure the idle latency (see below).\n"
           "        --congestion NAME has the test's senders use that congestion control (reno,\n"
           "        cubic, bbr...): the server's on a download, this machine's on an upload (Linux\n"
           "        chooses per connection; Windows cannot, so there it asks the server only).\n"
           "        --sender-figures has a download bring the server's TCP figures (the sender's:\n"
           "        retransmits, RTT, congestion window); uploads and the options above bring them\n"
           "        anyway. Both need such a server.\n"
           "        A test also measures its latency: probes on a connection of their own, first\n"
           "        while the path is idle (--idle SECONDS, default 2) and then under the load, ten\n"
           "        a second; each second shows their median, the summary the latency the load\n"
           "        added and the responsiveness in round trips per minute. --no-latency leaves\n"
           "        them out. Against a server that cannot answer them the test runs without.\n"
           "        --zerocopy (listen, and test with --upload or --bidir) sends the zero blocks\n"
           "        from a sealed file of zeros (sendfile) instead of copying each one; it spares\n"
           "        the copy, though on loopback and veth it measured slower (docs/BENCHMARKS.md)\n"
           "chart   draws speed logs (SpeedTestServer.Log, SpeedTestClient.Log) as an SVG chart\n"
           "mesh    tests every peer in turn (a name's addresses but this machine's own, or a\n"
           "        list) and prints JSON lines only; mesh-report prints their matrix of node pairs\n"
           "        and flags the slow ones. Their options: zanthe-speedtest-cli mesh --help\n"
           "service (Windows) runs listen as a Windows service, started at boot, with limits\n"
           "        for strangers; install takes listen's options. zanthe-speedtest-cli service\n"
           "        --help tells where it logs and how to remove it\n"
           "\n"
           "listen and test print the current and the average speed once a second and run until\n"
           "Ctrl+C, SIGTERM or the end of --seconds N; a test also ends when the server closes\n"
           "its connections. --json prints one JSON object per line instead (keys in docs/CLI.md).\n"
           "--units bits shows decimal bit rates (kbit/s, Mbit/s, Gbit/s). --omit N leaves the\n"
           "first N seconds out of the closing average. --threads N (1 to 64) runs N worker\n"
           "threads (default: one per processor, for a test at most one per connection). Both\n"
           "ends report their process's CPU use and say when a thread was busy for most of the\n"
           "run: the figure may then be this machine's limit rather than the link's.\n"
           "--chart draws the run's own seconds when it ends.\n"
#ifdef _WIN32
           "The speed logs are written next to the program.\n";
#else
           "The speed logs are written next to the program, or where its folder is not writable\n"
           "into ~/.local/state/zanthe-speedtest/ ($XDG_STATE_HOME).\n";
#endif
}

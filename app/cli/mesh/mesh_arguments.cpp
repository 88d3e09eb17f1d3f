/*
 * Turns the words of mesh and mesh-report into one MeshArguments, in a single pass over the words
 * followed by the checks that involve several options at once. A problem does not stop the pass:
 * the first one is kept, the rest of the words are still read, and a request for help found later
 * wins over it. Nothing is printed here; the caller learns the result from the command field and,
 * when that is Invalid, from the problem text. The duration and percent readers write their result
 * only when they succeed, so a refused option leaves the default in place.
 */
#include "app/cli/mesh/mesh_arguments.h"

#include <cstddef>

#include "app/cli/cli_arguments.h"
#include "app/cli/mesh/mesh_peer_entry.h"
#include "app/cli/option_reading.h"

namespace {

// 31,622,400 seconds, a leap year. It fits a 32-bit int, which the casts of the second counts
// below rely on.
constexpr long kLongestSeconds = 366L * 24 * 3600;

// Empty parts are dropped: "a,,b," gives a and b, while "" and "," give an empty list, which
// --self then refuses.
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // After a trailing comma start equals the text's length, which substr still accepts,
        // giving an empty part.
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) parts.push_back(part);
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

}  // namespace

// Splits off the unit letter, reads the rest as a whole number and multiplies: "5m" becomes "5"
// with unit 60, so 300. On failure *seconds keeps its value.
bool ParseDuration(const std::string& text, long* seconds) {
    if (text.empty()) return false;
    long unit = 1;
    std::string digits = text;
    switch (text.back()) {
        case 's':
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        default:
            // A bare number is given the letter it lacks, so that the one pop_back below fits each
            // case: "90" becomes "90s", then "90" again.
            digits.push_back('s');
    }
    digits.pop_back();
    long number = 0;
    // Dividing the limit instead of multiplying the number keeps the product from overflowing a
    // long. For hours the limit is 31,622,400 / 3600 = 8784, so "8784h" passes and "8785h" is
    // refused.
    if (!ParseWholeNumber(digits, 1, kLongestSeconds, &number) || number > kLongestSeconds / unit) return false;
    *seconds = number * unit;
    return true;
}

// Reads digit by digit, so the decimal point does not depend on the locale, and signs and
// exponents are refused. "12.5%" gives 12 + 0.5; "5." and ".5" pass, "." does not. One percent
// sign is dropped, so "10%%" fails.
bool ParsePercent(const std::string& text, double* percent) {
    std::string digits = text;
    if (!digits.empty() && digits.back() == '%') digits.pop_back();
    // Twelve characters keep the whole part below 10^12, which a double holds exactly.
    if (digits.empty() || digits.size() > 12) return false;
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    bool point = false;
    bool anyDigit = false;
    for (char c : digits) {
        // A second point fails this test and ends in the last branch, which refuses the text.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (point) {
                // The scale shrinks before it is used: the first decimal counts tenths, the second
                // hundredths.
                scale /= 10;
                fraction += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    const double value = whole + fraction;
    if (!anyDigit || value > 100) return false;
    *percent = value;
    return true;
}

// Also the guard for ParseMeshArguments, which reads the first word without looking whether there
// is one.
bool IsMeshCommandLine(const std::vector<std::string>& arguments) {
    return !arguments.empty() && (arguments[0] == "mesh" || arguments[0] == "mesh-report");
}

// Needs at least one word, the command's name; a first word other than "mesh" is read as
// mesh-report.
MeshArguments ParseMeshArguments(const std::vector<std::string>& arguments) {
    MeshArguments result;
    const bool isMesh = arguments[0] == "mesh";
    result.command = isMesh ? MeshCommand::Mesh : MeshCommand::Report;
    std::string problem;
    // Keeps the first problem, so later ones that merely follow from it do not replace it.
    const auto refuse = [&problem](const std::string& why) {
        if (problem.empty()) problem = why;
    };
    bool help = false;
    bool hasPeers = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Fresh for each word, so that a value or a missing mark from an earlier option cannot
        // leak into this one.
        std::string value;
        bool missing = false;
        long number = 0;
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--json") {
            // mesh prints JSON lines in any case; the word is taken so that scripts may say it.
            result.json = true;
        } else if (isMesh && TakeOption(arguments, i, "--seconds", &value, &missing)) {
            if (missing || !ParseWholeNumber(value, 1, kLongestSeconds, &number))
                refuse("--seconds needs a positive whole number");
            // With the value missing this stores 0, which also trips the --omit check below; the
            // problem already noted stands.
            result.seconds = static_cast<int>(number);
        } else if (isMesh && TakeOption(arguments, i, "--parallel", &value, &missing)) {
            if (missing || !ParseWholeNumber(value, 1, kMaxParallelStreams, &number)) {
                refuse("--parallel needs a whole number from 1 to " + std::to_string(kMaxParallelStreams));
            } else {
                result.parallel = static_cast<int>(number);
            }
        } else if (isMesh && TakeOption(arguments, i, "--omit", &value, &missing)) {
            if (missing || !ParseWholeNumber(value, 0, kLongestSeconds, &number))
                refuse("--omit needs a whole number of seconds");
            result.omitSeconds = static_cast<int>(number);
        } else if (isMesh && TakeOption(arguments, i, "--threads", &value, &missing)) {
            if (missing || !ParseWholeNumber(value, 1, kMaxWorkerThreads, &number))
                refuse("--threads needs a whole number from 1 to " + std::to_string(kMaxWorkerThreads));
            result.threads = static_cast<int>(number);
        } else if (isMesh && TakeOption(arguments, i, "--name", &value, &missing)) {
            if (missing || value.empty()) refuse("--name needs a text");
            result.name = value;
        } else if (isMesh && TakeOption(arguments, i, "--self", &value, &missing)) {
            const std::vector<std::string> addresses = SplitAtCommas(value);
            if (missing || addresses.empty()) refuse("--self needs an address, or several separated by commas");
            // Repeated --self options add up: "--self a,b --self c" gives three addresses. For the
            // other options with a value, the last one counts.
            result.self.insert(result.self.end(), addresses.begin(), addresses.end());
        } else if (isMesh && TakeOption(arguments, i, "--every", &value, &missing)) {
            // The shortest duration is one second, so everySeconds stays 0, a single round, unless
            // --every was given.
            if (missing || !ParseDuration(value, &result.everySeconds))
                refuse("--every needs a duration: seconds, or a number with s, m or h (30s, 5m, 1h)");
        } else if (!isMesh && TakeOption(arguments, i, "--tolerance", &value, &missing)) {
            if (missing || !ParsePercent(value, &result.tolerancePercent))
                refuse("--tolerance needs a percentage from 0% to 100%");
        } else if (!isMesh && (TakeOption(arguments, i, "-o", &value, &missing) ||
                               TakeOption(arguments, i, "--output", &value, &missing))) {
            if (missing || value.empty()) refuse("-o needs a file name");
            result.svgPath = value;
        } else if (!isMesh && TakeOption(arguments, i, "--title", &value, &missing)) {
            // An empty title is accepted, unlike an empty file name: the heat map then uses its
            // default title.
            if (missing) refuse("--title needs a text");
            result.title = value;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // Options of the other command end here too, as their branches test isMesh first:
            // "mesh --tolerance 5" is an unknown option. A lone "-" is too short for this branch
            // and counts as an input.
            refuse("unknown option: " + argument);
        } else if (!isMesh) {
            result.inputs.push_back(argument);
        } else if (!hasPeers) {
            result.peers = argument;
            hasPeers = true;
        } else {
            refuse("unexpected argument: " + argument);
        }
    }
    if (help) {
        // A fresh object, so that neither a problem nor half-read values travel along with the
        // help request.
        MeshArguments shown;
        shown.command = MeshCommand::Help;
        return shown;
    }
    if (isMesh && !hasPeers) refuse("mesh needs NAME[:PORT] or a list HOST:PORT,HOST:PORT,...");
    if (isMesh && hasPeers) {
        // Parsed just to refuse a bad list before the network is touched; RunMesh parses the same
        // text again for its own use.
        const MeshTargets targets = ParseMeshTargets(result.peers, ReadMeshPeerEntry);
        if (!targets.problem.empty()) refuse(targets.problem);
    }
    // Compared after the loop, as the two options may come in either order. Equal values are
    // refused too: "--omit 10" with the default 10 seconds leaves nothing to average, "--omit 9"
    // leaves one second.
    if (isMesh && result.omitSeconds >= result.seconds)
        refuse("--omit must be shorter than --seconds, or no pair has an average");
    if (!problem.empty()) {
        result.command = MeshCommand::Invalid;
        result.problem = problem;
    }
    return result;
}

// The defaults of 10 seconds and 10% are written out here by hand and must follow the initial
// values in MeshArguments.
std::string MeshUsageText() {
    return "usage: zanthe-speedtest-cli mesh NAME[:PORT] | HOST:PORT,HOST:PORT,... [mesh options]\n"
           "       zanthe-speedtest-cli mesh-report [FILE...] [--tolerance P%] [-o FILE.svg [--title TEXT]]\n"
           "                                        [--json]\n"
           "mesh options: [--seconds N] [--parallel N] [--omit N] [--threads N] [--name NAME]\n"
           "              [--self ADDRESS[,ADDRESS...]] [--every DURATION]\n"
           "\n"
           "mesh    tests the speed from every peer to this machine, one peer after the other. A\n"
           "        NAME is resolved to all its addresses (IPv4 and IPv6; a Kubernetes headless\n"
           "        Service gives one per server pod), leaving out this machine's own: its\n"
           "        interfaces' addresses and those given with --self. A list HOST:PORT,... (an\n"
           "        IPv6 address in brackets: [::1]:5201; a list of one: HOST:PORT,) and a numeric\n"
           "        address are used as given.\n"
           "        The port defaults to 48479. Each peer runs for --seconds N (default 10), with\n"
           "        --parallel, --omit and --threads as for test. mesh always prints JSON lines: a\n"
           "        \"pair\" object per peer (from, to, bytes, seconds, average_bits_per_second, end,\n"
           "        error) and a \"mesh_summary\" per round. --name NAME names this node in them\n"
           "        (default: the host name). A peer that cannot be reached is a pair with end\n"
           "        \"unreachable\" and its error; the others still run. --every DURATION (30s, 5m,\n"
           "        1h; a bare number is seconds) repeats the round, resolving NAME anew each time,\n"
           "        until Ctrl+C or SIGTERM (exit code 130). A single round exits 0 when every\n"
           "        peer was reached, 1 otherwise.\n"
           "mesh-report  reads mesh JSON lines from the files or standard input (also as\n"
           "        `kubectl logs --prefix` prints them), keeps each pair's latest record and prints\n"
           "        the matrix (rows: from, columns: to) in Mbit/s or Gbit/s. Pairs more than\n"
           "        --tolerance P% (default 10%) below the median of the reached pairs are flagged\n"
           "        with *, pairs not reached show \"failed\". -o FILE.svg draws the matrix as a heat\n"
           "        map; --json prints it as one JSON object. Exit code 0 when no pair is flagged or\n"
           "        failed, 1 when some is, 2 for a bad command line, an unreadable file or no pair\n"
           "        in the input.\n";
}

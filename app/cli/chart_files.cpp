#include "app/cli/chart_files.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli/console_output.h"
#include "platform/outside_text.h"
#include "report/run_json_chart.h"

namespace {

ChartOptions OptionsOf(const CliArguments& arguments) {
    ChartOptions options;
    options.title = arguments.hasChartTitle ? arguments.chartTitle : "Zanthe网络测速器";
    options.units = arguments.inBits ? ChartUnits::kBits : ChartUnits::kBytes;
    options.width = arguments.chartWidth;
    options.height = arguments.chartHeight;
    return options;
}

// The command line's UTF-8 names reach the file system whole: through the wide functions on
// Windows, as the same bytes elsewhere. A name that cannot be converted opens nothing.
std::filesystem::path FileSystemPath(const std::string& utf8Path) {
    try {
        return std::filesystem::u8path(utf8Path);
    } catch (const std::exception&) {
        return std::filesystem::path();
    }
}

// A monitor writes about 31 bytes a second: this is some 25 days of one test's seconds. Anything
// larger is no speed log of ours (or a device such as /dev/zero), and reading it would take
// memory without end.
constexpr std::size_t kLargestLog = std::size_t{64} << 20;
const char* const kLargestLogText = "64 MiB";

enum class LogFileReading { kRead, kUnreadable, kTooLarge };

// Reads in pieces and stops as soon as the file proves too large, without reading on to its end.
LogFileReading ReadLogFile(const std::string& path, std::string* text) {
    std::ifstream in(FileSystemPath(path), std::ios::binary);
    if (!in) return LogFileReading::kUnreadable;
    std::vector<char> piece(std::size_t{1} << 16);
    for (;;) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (text->size() + got > kLargestLog) return LogFileReading::kTooLarge;
        text->append(piece.data(), got);
    }
    return in.bad() ? LogFileReading::kUnreadable : LogFileReading::kRead;
}

// The file's name without its folders, for the legend.
std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteChart(const std::string& path, const std::vector<ChartSeries>& series, const ChartOptions& options) {
    const std::string svg = DrawSpeedChart(series, options);
    std::ofstream out(FileSystemPath(path), std::ios::binary | std::ios::trunc);
    out.write(svg.data(), static_cast<std::streamsize>(svg.size()));
    out.close();
    if (!out) {
        PrintProblem("cannot write the chart " + TerminalText(path), 1);
        return 1;
    }
    return 0;
}

}  // namespace

int RunChart(const CliArguments& arguments) {
    std::vector<ChartSeries> series;
    for (const std::string& path : arguments.logs) {
        // A file's name, and a refused line quoted from it, may hold a terminal's control characters.
        const std::string shown = TerminalText(path);
        std::string text;
        switch (ReadLogFile(path, &text)) {
            case LogFileReading::kRead:
                break;
            case LogFileReading::kUnreadable:
                PrintErrorLine("cannot read " + shown);
                return 1;
            case LogFileReading::kTooLarge:
                PrintErrorLine(shown + " is larger than " + kLargestLogText + ": not a speed log");
                return 1;
        }
        // A test's JSON lines chart as its seconds and its latency.
        if (LooksLikeJsonLines(text)) {
            RunJsonReading run = ReadRunJson(text);
            if (run.series.samples.empty()) {
                PrintErrorLine(shown + " holds no second of a test's JSON lines");
                return 1;
            }
            if (run.unreadable > 0) {
                PrintErrorLine(shown + ": " + std::to_string(run.unreadable) + " unreadable line" +
                               (run.unreadable == 1 ? "" : "s") + " skipped");
            }
            run.series.name = FileName(path);
            series.push_back(std::move(run.series));
            continue;
        }
        SpeedLogReading reading = ReadSpeedLog(text);
        if (!reading.firstRefusal.empty()) PrintErrorLine(shown + ": " + TerminalText(reading.firstRefusal));
        if (reading.samples.empty()) {
            PrintErrorLine(shown + " holds no speed log line");
            return 1;
        }
        if (reading.unreadable > 0) {
            PrintErrorLine(shown + ": " + std::to_string(reading.unreadable) + " unreadable line" +
                           (reading.unreadable == 1 ? "" : "s") + " skipped");
        }
        series.push_back({FileName(path), std::move(reading.samples)});
    }
    if (WriteChart(arguments.chartPath, series, OptionsOf(arguments)) != 0) return 1;
    PrintLine("wrote " + TerminalText(arguments.chartPath));
    return 0;
}

int WriteRunChart(const CliArguments& arguments, const std::vector<ChartSeries>& series) {
    return WriteChart(arguments.chartPath, series, OptionsOf(arguments));
}

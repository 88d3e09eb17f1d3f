#include "app/cli/chart_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/cli/console_output.h"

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

bool ReadWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(FileSystemPath(path), std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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
        PrintProblem("cannot write the chart " + path, 1);
        return 1;
    }
    return 0;
}

}  // namespace

int RunChart(const CliArguments& arguments) {
    std::vector<ChartSeries> series;
    for (const std::string& path : arguments.logs) {
        const std::string& shown = path;
        std::string text;
        if (!ReadWholeFile(path, &text)) {
            PrintErrorLine("cannot read " + shown);
            return 1;
        }
        SpeedLogReading reading = ReadSpeedLog(text);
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
    PrintLine("wrote " + arguments.chartPath);
    return 0;
}

int WriteRunChart(const CliArguments& arguments, const std::vector<ChartSeries>& series) {
    return WriteChart(arguments.chartPath, series, OptionsOf(arguments));
}

// The speed chart of a day of logging: 86,400 log lines read and drawn as one SVG, timed over a few
// rounds (target: well under a second). Prints its figures; never fails on timing.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "chart/speed_chart.h"
#include "measure/speed_log_line_reader.h"

int main() {
    constexpr int kSeconds = 86400;
    constexpr int kRounds = 5;
    std::string log;
    log.reserve(static_cast<std::size_t>(kSeconds) * 32);
    for (int second = 0; second < kSeconds; ++second) {
        char line[64];
        // A speed that wanders between about 8 and 12 MB/s, with a dip to 0 now and then.
        const double megabytes = second % 7919 == 0 ? 0.0 : 10.0 + 2.0 * ((second * 37 % 1000) / 1000.0 - 0.5);
        std::snprintf(line, sizeof line, "2024-03-05 %02d:%02d:%02d  %.2fMB/S\r\n", second / 3600, second / 60 % 60,
                      second % 60, megabytes);
        log += line;
    }

    double bestRead = 1e9;
    double bestDraw = 1e9;
    std::size_t svgBytes = 0;
    std::size_t samples = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double start = bench::SecondsNow();
        SpeedLogReading reading = ReadSpeedLog(log);
        const double read = bench::SecondsNow();
        samples = reading.samples.size();
        const std::string svg = DrawSpeedChart({ChartSeries{"SpeedTestClient.Log", std::move(reading.samples)}}, {});
        const double drawn = bench::SecondsNow();
        svgBytes = svg.size();
        bestRead = std::min(bestRead, read - start);
        bestDraw = std::min(bestDraw, drawn - read);
    }
    std::printf("chart of a day's log: %zu lines, %zu samples read\n", static_cast<std::size_t>(kSeconds), samples);
    std::printf("  read   %8.1f ms (best of %d)\n", bestRead * 1000, kRounds);
    std::printf("  draw   %8.1f ms, %zu bytes of SVG\n", bestDraw * 1000, svgBytes);
    std::printf("  total  %8.1f ms, %.2f of the one-second target\n", (bestRead + bestDraw) * 1000,
                bestRead + bestDraw);
    return 0;
}

/*
 * Times a run and turns its end into an exit code. RunUntilStopped holds the calling thread until
 * the run is over, stops the side and returns the reason. FinishRun takes a reason, which decides
 * whether the run counts as broken, and must come after the side has stopped, since it prints the
 * closing figures.
 */
#include "app/cli/run_loop.h"

#include <chrono>

#include "app/cli/chart_files.h"
#include "app/cli/console_output.h"
#include "platform/stop_request.h"

RunEnd RunUntilStopped(int seconds, const std::function<void()>& stopSide, const std::function<bool()>& everySecond) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    RunEnd reason = RunEnd::kStopped;
    for (long tick = 1;;) {
        // Counted from the start rather than from the last wake, so a slow everySecond or a late
        // wake does not shift later seconds.
        const Clock::time_point nextSecond = start + std::chrono::seconds(tick);
        const Clock::time_point next = seconds > 0 && nextSecond > end ? end : nextSecond;
        // Rounded up, so that the wait never ends before its moment.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (WaitForStopRequest(static_cast<int>(wait))) break;
        const Clock::time_point now = Clock::now();
        // A second that ends with the run still counts as a second of it.
        if (now >= nextSecond) {
            ++tick;
            if (!everySecond()) {
                reason = RunEnd::kClosed;
                break;
            }
        }
        // Checked after everySecond, so a side found closed in the last second gives kClosed, not
        // kTimeUp. With seconds = 2 and timely wakes, everySecond runs at 1 s and 2 s, then the
        // loop ends. With seconds = 0, end equals start and is ignored.
        if (seconds > 0 && now >= end) {
            reason = RunEnd::kTimeUp;
            break;
        }
    }
    stopSide();
    return reason;
}

ReportOptions ReportOptionsOf(const CliArguments& arguments) {
    ReportOptions options;
    options.json = arguments.json;
    options.inBits = arguments.inBits;
    options.omitSeconds = arguments.omitSeconds;
    return options;
}

int FinishRun(const CliArguments& arguments, RunOutputs& outputs, RunReport& report, const SecondSample& closing,
              RunEnd end, const std::string& errorName, const std::string& chartName, const std::string& where) {
    report.Finish(closing, end, errorName);
    int result = 0;
    if (!arguments.chartPath.empty()) result = WriteRunChart(arguments, {outputs.KeptSeries(chartName)});
    if (RunBroke(end)) {
        PrintProblem(std::string(arguments.parallel > 1 ? "a connection to " : "the connection to ") + where +
                         (end == RunEnd::kReset ? " was reset (" : " broke (") + errorName + ")",
                     kBrokenRunExitCode);
        // Replaces whatever the chart returned: a broken run outranks a chart problem.
        result = kBrokenRunExitCode;
    }
    StopRequestHandled();
    return result;
}

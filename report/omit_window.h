#pragma once
#include "measure/second_sample.h"
#include "report/report_figures.h"

// The first seconds of a run that its average leaves out (--omit), as TCP's slow start would
// otherwise pull it down. Fed each of the side's seconds in turn, it keeps the sample that ends
// them; the average then runs from that sample to the run's end. Not thread-safe: fed on the
// monitor's thread, read once the monitor has ended.
class OmitWindow {
public:
    explicit OmitWindow(int omitSeconds) : omitSeconds_(omitSeconds), passed_(omitSeconds == 0) {}

    // The next second; true when it is one of the omitted ones.
    bool Second(const SecondSample& sample) {
        ++seconds_;
        const bool omitted = !passed_ && seconds_ <= omitSeconds_;
        if (!passed_ && seconds_ >= omitSeconds_) {
            passed_ = true;
            end_ = sample;
        }
        return omitted;
    }
    int OmitSeconds() const { return omitSeconds_; }
    // False while the run has not outlasted the omitted seconds: there is no average to give.
    bool Passed() const { return passed_; }
    // From the end of the omitted seconds (the run's start when none are) to `closing`.
    std::int64_t CountedBytes(const SecondSample& closing) const { return closing.total - end_.total; }
    double CountedSeconds(const SecondSample& closing) const { return closing.elapsed - end_.elapsed; }
    // The counted bytes of the streams at places [from, to) of the closing sample.
    std::int64_t CountedStreamBytes(const SecondSample& closing, std::size_t from, std::size_t to) const {
        std::int64_t bytes = 0;
        for (std::size_t i = from; i < to && i < closing.streamTotals.size(); ++i)
            bytes += closing.streamTotals[i] - (i < end_.streamTotals.size() ? end_.streamTotals[i] : 0);
        return bytes;
    }
    // The average of the counted bytes over the counted seconds; 0 over no time.
    std::int64_t AverageBitsPerSecond(const SecondSample& closing) const {
        return BitsPerSecond(CountedBytes(closing), CountedSeconds(closing));
    }

private:
    const int omitSeconds_;
    int seconds_ = 0;
    bool passed_;
    SecondSample end_;
};

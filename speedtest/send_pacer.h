#pragma once
#include <chrono>
#include <cstdint>

// Keeps one stream's payload to a rate: a block may go once the bytes before it have had their
// time at the rate. A stream woken at its block's moment sends on while the next blocks fall due
// within the slack, so that a paced stream costs a wake-up per slack, not per block. A stream held back for long (a stalled link, a busy
// machine) starts its schedule anew instead of catching up in one burst.
class SendPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSlack{2};
    static constexpr std::chrono::milliseconds kLongestCatchUp{100};

    // bytesPerSecond 0: unpaced.
    void Start(std::uint64_t bytesPerSecond, Clock::time_point now) {
        rate_ = bytesPerSecond;
        origin_ = now;
        sent_ = 0;
    }
    bool Paced() const { return rate_ > 0; }

    // `bytes` more have been handed over at `now`: when the next block may go (now or earlier
    // when it may go at once).
    Clock::time_point After(std::uint64_t bytes, Clock::time_point now) {
        if (rate_ == 0) return now;
        sent_ += bytes;
        const Clock::time_point due = DueOf(sent_);
        if (due + kLongestCatchUp < now) {
            origin_ = now;
            sent_ = 0;
            return now;
        }
        return due;
    }
    // Whether a block due at `due` may go at `now`.
    static bool MayGo(Clock::time_point due, Clock::time_point now) { return due <= now + kSlack; }

private:
    Clock::time_point DueOf(std::uint64_t bytes) const {
        // Whole seconds and the rest apart, so that no product overflows at any rate.
        const std::uint64_t seconds = bytes / rate_;
        const std::uint64_t rest = bytes % rate_;
        const auto nanoseconds = static_cast<std::int64_t>(
            static_cast<double>(rest) * 1e9 / static_cast<double>(rate_));
        return origin_ + std::chrono::seconds(static_cast<std::int64_t>(seconds)) + std::chrono::nanoseconds(nanoseconds);
    }

    std::uint64_t rate_ = 0;
    Clock::time_point origin_;
    std::uint64_t sent_ = 0;
};

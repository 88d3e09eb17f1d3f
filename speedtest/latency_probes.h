#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "speedtest/wire_extension.h"

// A client's latency probes on its test's control connection: the echo frames it sends (the
// component sends from their bytes without copying, so each has a slot of its own until its send
// is reported) and the round trip of each answer, kept by phase: the idle phase before the test's
// streams open, and the loaded phase after. Any thread.
class LatencyProbes {
public:
    using Clock = std::chrono::steady_clock;
    // Probes whose send or answer is outstanding at once; a probe due while its slot is still
    // taken is skipped. At ten a second, slots last 1.6 s: an answer later than that is lost.
    static constexpr std::size_t kSlots = 16;

    // Forgets everything, for a new test: the idle phase begins.
    void Reset();
    // The next probe's frame, its slot taken until Sent reports it; null while the slot is still
    // taken. The frame's bytes stay until then.
    const std::vector<std::uint8_t>* Next(Clock::time_point now);
    // A send of the control connection was reported: true when `data` was a probe's, whose slot is
    // then free again.
    bool Sent(const std::uint8_t* data);
    // An echo reply came: the round trip of its probe, if it is one still known.
    void Answered(std::uint64_t echo, Clock::time_point now);
    // Undoes the latest Next: its send was refused.
    void Unsent(const std::vector<std::uint8_t>* frame);

    // The phase changes: the answers from now on are the loaded phase's.
    void BeginLoad();
    // A new connection's handshake, timed by the caller: part of the idle phase's figures.
    void AddHandshake(double milliseconds);
    // The loaded phase's round trips answered since the last call, in milliseconds.
    std::vector<double> TakeLoaded();
    std::vector<double> Idle() const;
    std::vector<double> Handshakes() const;

private:
    struct Slot {
        std::vector<std::uint8_t> frame;
        std::uint64_t echo = 0;
        Clock::time_point sentAt;
        bool sending = false;   // its send has not been reported yet
        bool answered = true;   // its answer came (or none is awaited)
    };

    mutable std::mutex mutex_;
    std::array<Slot, kSlots> slots_;
    std::uint64_t next_ = 0;
    bool loaded_ = false;
    std::vector<double> idle_;
    std::vector<double> handshakes_;
    std::vector<double> loadedSince_;
};

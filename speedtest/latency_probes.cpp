#include "speedtest/latency_probes.h"

namespace {

// An idle phase longer than any test's holds no more answers than this; a loaded phase's are
// taken each second.
constexpr std::size_t kMostKept = 100000;

}  // namespace

void LatencyProbes::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new test has a new agent: the old one's sends are gone with it.
    for (Slot& slot : slots_) {
        slot.sending = false;
        slot.answered = true;
    }
    loaded_ = false;
    idle_.clear();
    handshakes_.clear();
    loadedSince_.clear();
}

const std::vector<std::uint8_t>* LatencyProbes::Next(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[next_ % kSlots];
    if (slot.sending) return nullptr;
    // Each probe's echo is its number: an answer names the probe it belongs to, and a late answer
    // of a probe whose slot was taken over since names another number.
    wire::ServerView probe;
    probe.echo = next_++;
    slot.frame = wire::EncodeFrame(wire::FrameType::kEcho, probe);
    slot.echo = probe.echo;
    slot.sentAt = now;
    slot.sending = true;
    slot.answered = false;
    return &slot.frame;
}

void LatencyProbes::Unsent(const std::vector<std::uint8_t>* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
        if (&slot.frame != frame) continue;
        slot.sending = false;
        slot.answered = true;
    }
}

bool LatencyProbes::Sent(const std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
        if (!slot.sending || slot.frame.data() != data) continue;
        slot.sending = false;
        return true;
    }
    return false;
}

void LatencyProbes::Answered(std::uint64_t echo, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[echo % kSlots];
    if (slot.answered || slot.echo != echo) return;
    slot.answered = true;
    const double milliseconds = std::chrono::duration<double, std::milli>(now - slot.sentAt).count();
    std::vector<double>& into = loaded_ ? loadedSince_ : idle_;
    if (into.size() < kMostKept) into.push_back(milliseconds);
}

void LatencyProbes::BeginLoad() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = true;
}

void LatencyProbes::AddHandshake(double milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handshakes_.size() < kMostKept) handshakes_.push_back(milliseconds);
}

std::vector<double> LatencyProbes::TakeLoaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> taken;
    taken.swap(loadedSince_);
    return taken;
}

std::vector<double> LatencyProbes::Idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_;
}

std::vector<double> LatencyProbes::Handshakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

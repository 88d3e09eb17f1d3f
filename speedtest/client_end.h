#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Why a server's connection with one client ended. The refusals end a connection at its accept,
// before it counts as accepted; every other reason ends one that was.
enum class ClientEnd : int {
    Closed,              // the client closed it in order
    Reset,               // the system reported an error on it (a reset, a broken pipe...)
    TimeLimit,           // the server ended the stream after the longest a client may stream
    NoStartMessage,      // the client sent nothing within the time a start message may take
    Stopped,             // the server stopped while it was open
    RefusedFull,         // the server held as many clients as it may
    RefusedNotAllowed,   // the client's address is outside the allowed prefixes
    RefusedAddressFull,  // the client's address held as many connections as one address may
    Finished,            // the test ended as planned: its client said so on its control connection
    BadRequest,          // the client's request on the wire's extension was refused as unreadable
};

inline constexpr std::size_t kClientEndCount = 10;

// The name a record or a metric gives the reason: "closed", "reset", "time_limit", "no_start",
// "stopped", "refused_full", "refused_not_allowed", "refused_address_full", "finished",
// "bad_request".
inline const char* ClientEndName(ClientEnd end) {
    static const char* const names[kClientEndCount] = {
        "closed",  "reset",        "time_limit",          "no_start",
        "stopped", "refused_full", "refused_not_allowed", "refused_address_full", "finished", "bad_request"};
    return names[static_cast<std::size_t>(end)];
}

inline bool IsRefusal(ClientEnd end) {
    return end == ClientEnd::RefusedFull || end == ClientEnd::RefusedNotAllowed || end == ClientEnd::RefusedAddressFull;
}

// A server's running counts of its clients since its start, for its summary and its metrics:
// written on the component's worker threads, read anywhere.
struct ClientTally {
    std::atomic<std::uint64_t> accepted{0};
    // By reason, refusals included (a refused connection is never counted as accepted).
    std::array<std::atomic<std::uint64_t>, kClientEndCount> ended{};

    void Clear() {
        accepted.store(0);
        for (auto& count : ended) count.store(0);
    }
    void Count(ClientEnd end) { ended[static_cast<std::size_t>(end)].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t Of(ClientEnd end) const { return ended[static_cast<std::size_t>(end)].load(); }
};

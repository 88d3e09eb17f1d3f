#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "speedtest/address_prefix.h"
#include "speedtest/client_end.h"

// The limits a server left running puts on its clients; each 0 (or empty) is no limit, as the
// dialogs run.
struct ServerGuardrails {
    // A connection beyond this many open ones is closed at its accept (refused_full).
    int maxClients = 0;
    // Each stream ends this many seconds after its start message (time_limit).
    int clientSeconds = 0;
    // A connection that has sent nothing this many seconds after its accept is closed (no_start).
    int startSeconds = 0;
    // Only peers inside these prefixes are served; others are closed at their accept
    // (refused_not_allowed).
    std::vector<AddressPrefix> allowed;
    // A connection from a peer address that already holds this many open ones is closed at its
    // accept (refused_address_full). Addresses count as the component writes them, exactly.
    int maxPerAddress = 0;
};

// Which connections a server takes: the allow-list, the count of open connections and each
// address's count. Judging a newcomer, booking it and counting it happen under one lock with the
// hooks for the first and the last open connection, so that an accept on one worker thread and the
// close of the last connection on another never leave the server's log shut while a connection is
// open.
class Admission {
public:
    // Counts the open connections into `open`, which others read.
    explicit Admission(std::atomic<std::int32_t>& open) : open_(open) {}

    // From a server's start on: these limits, and no connection open.
    void Begin(const ServerGuardrails& guardrails);
    const ServerGuardrails& Guardrails() const { return guardrails_; }

    // Judges a connection from `address`: `book(refusal)` records it either way (no refusal when
    // it is taken), then a taken one counts as open and, the only one, runs `firstOpened`.
    // True when it is taken. When `book` throws nothing has changed and the exception goes on.
    template <class Book, class FirstOpened>
    bool Admit(const std::string& address, Book book, FirstOpened firstOpened) {
        std::optional<ClientEnd> refusal;
        if (!guardrails_.allowed.empty() && !AddressAllowed(guardrails_.allowed, address))
            refusal = ClientEnd::RefusedNotAllowed;
        std::lock_guard<std::mutex> lock(mutex_);
        int* heldByAddress = nullptr;
        if (!refusal) refusal = Judge(address, &heldByAddress);
        try {
            book(refusal);
        } catch (...) {
            if (heldByAddress != nullptr && *heldByAddress == 0) openByAddress_.erase(address);
            throw;
        }
        if (refusal) return false;
        if (heldByAddress != nullptr) ++*heldByAddress;
        if (open_.fetch_add(1) == 0) firstOpened();
        return true;
    }
    // A connection that was taken has closed; the last one runs `lastClosed`.
    template <class LastClosed>
    void Leave(const std::string& address, LastClosed lastClosed) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (guardrails_.maxPerAddress > 0) {
            const auto held = openByAddress_.find(address);
            if (held != openByAddress_.end() && --held->second <= 0) openByAddress_.erase(held);
        }
        if (open_.fetch_sub(1) == 1) lastClosed();
    }

private:
    // Under the lock: the refusal of a connection the limits keep out, else none, with the
    // address's count (made here, which may throw) when addresses are counted.
    std::optional<ClientEnd> Judge(const std::string& address, int** heldByAddress);

    ServerGuardrails guardrails_;
    std::atomic<std::int32_t>& open_;
    std::mutex mutex_;
    // Open connections by peer address while maxPerAddress limits them; an address leaves the map
    // with its last connection.
    std::unordered_map<std::string, int> openByAddress_;
};

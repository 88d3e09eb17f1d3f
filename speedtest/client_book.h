#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "socket/tern_socket.h"
#include "speedtest/client_end.h"
#include "speedtest/client_event.h"
#include "speedtest/send_pacer.h"
#include "speedtest/wire_extension.h"

// What a server keeps of each client while its connection is open: who it is, whether and when
// its stream started, the bytes sent to it, and the end the server chose for it. Entries come at
// the accept and go at the close, so the book holds no more than the open connections.
struct ClientEntry {
    std::string address;
    std::uint16_t port = 0;
    // Refused at its accept: it never counts as accepted or open.
    bool refused = false;
    // A browser's test on the web endpoint: no connection of the component, so no TCP figures.
    bool web = false;
    bool started = false;
    std::chrono::steady_clock::time_point startedAt;
    // The server has ended the stream: no chain is started or continued any more.
    bool ending = false;
    // The reason the server chose; unset when the peer or the system ended the connection.
    bool hasEnd = false;
    ClientEnd end = ClientEnd::Closed;
    // Payload bytes sent (a download) or received (an upload).
    std::int64_t bytes = 0;
    // On a server that takes the wire's extension: what the connection carries once its first
    // bytes have told (`decided`), the bytes of an extended start while it has not all arrived, and
    // the test it belongs to.
    bool decided = false;
    ClientRole role = ClientRole::Plain;
    std::string opening;
    wire::Token token{};
    int direction = 0;
    int index = 0;
    // A paced download's schedule (unpaced unless its test asked for a rate), and whether its
    // chain's next block waits for its moment on the pacing timer rather than in the component.
    SendPacer pacer;
    bool pacedWait = false;
    // The connection's TCP figures as the server's seconds read them (SetTcpFigures).
    TcpTally tcp;
    // A finished test's upload: when its drain began, and its bytes at the drain time's last start.
    std::chrono::steady_clock::time_point drainSince;
    std::int64_t drainMark = 0;

    // The first bytes start the stream, unless the server has already ended the connection (a
    // start message that came after its time was up starts nothing). True when this one did.
    bool Start(std::chrono::steady_clock::time_point now) {
        if (started || ending) return false;
        started = true;
        startedAt = now;
        return true;
    }
    // The start deadline ends a connection that has not started. True when it did.
    bool EndSilent() {
        if (started || hasEnd) return false;
        EndAs(ClientEnd::NoStartMessage);
        return true;
    }
    // The stream deadline ends a started stream that is not ending yet. True when it did.
    bool EndAtTimeLimit() {
        if (!started || ending) return false;
        EndAs(ClientEnd::TimeLimit);
        return true;
    }
    // The server ends the connection for `reason` unless it already chose an end.
    bool EndFor(ClientEnd reason) {
        if (hasEnd) return false;
        EndAs(reason);
        return true;
    }

private:
    void EndAs(ClientEnd reason) {
        hasEnd = true;
        end = reason;
        ending = true;
    }
};

// The entries, in shards by connection id: every callback of one connection runs on one worker
// thread, and the component spreads ids over its workers, so the workers seldom meet on a lock.
class ClientBook {
public:
    // Runs work(entry) under the entry's shard lock; false (and nothing run) when the id has none.
    template <typename Work>
    bool With(HP_CONNID connId, Work work) {
        Shard& shard = ShardOf(connId);
        std::lock_guard<std::mutex> lock(shard.mutex);
        const auto found = shard.entries.find(connId);
        if (found == shard.entries.end()) return false;
        work(found->second);
        return true;
    }
    // Throws std::bad_alloc when memory is short.
    void Add(HP_CONNID connId, ClientEntry entry) {
        Shard& shard = ShardOf(connId);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.entries[connId] = std::move(entry);
    }
    // Takes the entry out; false when the id has none.
    bool Take(HP_CONNID connId, ClientEntry* entry) {
        Shard& shard = ShardOf(connId);
        std::lock_guard<std::mutex> lock(shard.mutex);
        const auto found = shard.entries.find(connId);
        if (found == shard.entries.end()) return false;
        *entry = std::move(found->second);
        shard.entries.erase(found);
        return true;
    }
    // The ids of the open connections now (neither refused nor a browser's test), shard by shard.
    std::vector<HP_CONNID> Ids() {
        std::vector<HP_CONNID> ids;
        ForEachOpen([&](HP_CONNID id, const ClientEntry& entry) {
            if (!entry.web) ids.push_back(id);
        });
        return ids;
    }
    // Runs visit(id, entry) for each entry that was not refused, under its shard's lock.
    template <typename Visit>
    void ForEachOpen(Visit visit) {
        for (Shard& shard : shards_) {
            std::lock_guard<std::mutex> lock(shard.mutex);
            for (const auto& entry : shard.entries) {
                if (!entry.second.refused) visit(entry.first, entry.second);
            }
        }
    }
    void Clear() {
        for (Shard& shard : shards_) {
            std::lock_guard<std::mutex> lock(shard.mutex);
            shard.entries.clear();
        }
    }

private:
    static constexpr std::size_t kShards = 16;
    struct Shard {
        std::mutex mutex;
        std::unordered_map<HP_CONNID, ClientEntry> entries;
    };
    Shard& ShardOf(HP_CONNID connId) { return shards_[connId % kShards]; }

    std::array<Shard, kShards> shards_;
};

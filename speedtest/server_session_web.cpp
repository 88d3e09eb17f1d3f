/*
 * Keeps web clients in the same book and under the same admission as the session's other entries,
 * told apart by their web flag. OpenWebClient hands out the id by which AddWebClientBytes credits
 * traffic and EndWebClient takes the entry out again; an id of 0 means refused, with nothing to
 * end. OpenClients copies the open entries out as a snapshot.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "speedtest/server_session.h"

std::vector<OpenClient> ServerSession::OpenClients() {
    std::vector<OpenClient> clients;
    const auto now = std::chrono::steady_clock::now();
    book_.ForEachOpen([&](HP_CONNID id, const ClientEntry& entry) {
        // A client whose role is still undecided is listed too; only a decided control connection
        // is left out.
        if (entry.decided && entry.role == ClientRole::Control) return;
        OpenClient client;
        client.id = id;
        client.address = entry.address;
        client.port = entry.port;
        client.role = entry.role;
        client.web = entry.web;
        client.bytes = entry.bytes;
        if (entry.started) client.seconds = std::chrono::duration<double>(now - entry.startedAt).count();
        clients.push_back(std::move(client));
    });
    return clients;
}

HP_CONNID ServerSession::OpenWebClient(const std::string& address, std::uint16_t port, ClientRole role,
                                       ClientEnd* refusal) {
    *refusal = ClientEnd::Stopped;
    if (!webOpen_.load()) return 0;
    // Below 2^53 too, so that a script's numbers (doubles) read each id exactly.
    constexpr HP_CONNID kTop = std::min<std::uint64_t>(std::numeric_limits<HP_CONNID>::max(), (1ull << 53) - 1);
    // Ids count down from the top, away from ids that count up from 1. With a 64-bit HP_CONNID and
    // the counter at 5, the id is 9007199254740991 - 5 = 9007199254740986. A refused client uses
    // up its id as well.
    const HP_CONNID id = kTop - lastWebId_.fetch_add(1);
    ClientEvent event;
    event.id = id;
    event.address = address;
    event.port = port;
    event.role = role;
    event.web = true;
    bool taken = false;
    try {
        taken = admission_.Admit(
            address,
            [&](std::optional<ClientEnd> refused) {
                if (refused) {
                    *refusal = *refused;
                    return;
                }
                // A test starts as it is made: its time and its seconds count from here.
                ClientEntry entry;
                entry.address = address;
                entry.port = port;
                entry.web = true;
                entry.decided = true;
                entry.role = role;
                entry.Start(std::chrono::steady_clock::now());
                book_.Add(id, std::move(entry));
            },
            [this] { OpenSpeedLog(meter_.Slot(), kServerLogName); });
    } catch (...) {
        *refusal = ClientEnd::BadRequest;
        return 0;
    }
    if (!taken) {
        Clients.Count(*refusal);
        event.kind = ClientEvent::Kind::Ended;
        event.reason = *refusal;
        Tell(event);
        return 0;
    }
    Clients.accepted.fetch_add(1);
    event.kind = ClientEvent::Kind::Accepted;
    Tell(event);
    // The role came with the call, so there is no start message to wait for and both events go out
    // back to back.
    event.kind = ClientEvent::Kind::Started;
    Tell(event);
    return id;
}

void ServerSession::AddWebClientBytes(HP_CONNID id, std::int64_t bytes) {
    ClientRole role = ClientRole::Download;
    // An id that is not in the book leaves the server-wide totals alone as well.
    if (!book_.With(id, [&](ClientEntry& entry) {
            entry.bytes += bytes;
            role = entry.role;
        }))
        return;
    (role == ClientRole::Upload ? ServerReceivedTotal : ServerSentTotal).fetch_add(bytes, std::memory_order_relaxed);
}

void ServerSession::EndWebClient(HP_CONNID id, const WebClientEnd& end) {
    ClientEntry entry;
    // Taking the entry out makes a second end for the same id return here, so the admission is
    // left and the end told only once.
    if (!book_.Take(id, &entry)) return;
    ClientEvent event;
    event.kind = ClientEvent::Kind::Ended;
    event.id = id;
    event.port = entry.port;
    event.role = entry.role;
    event.web = true;
    event.bytes = end.bytes;
    event.seconds = end.seconds;
    event.reason = end.reason;
    event.idleLatencyMs = end.idleLatencyMs;
    event.loadedLatencyMs = end.loadedLatencyMs;
    Clients.Count(event.reason);
    // Leave needs the address, so it must run before the next line moves it into the event.
    admission_.Leave(entry.address, [this] { CloseSpeedLog(meter_.Slot()); });
    event.address = std::move(entry.address);
    Tell(event);
}

#include "socket/component/poller.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace tern_component {

const bool Poller::kWritesAlwaysWatched = false;

namespace {

struct Watch {
    SOCKET socket;
    void* token;
    bool read;
    bool write;
};

}  // namespace

struct Poller::State {
    std::mutex mutex;  // guards watches and where; WSAPoll itself works on a copy
    std::vector<Watch> watches;
    // Each watched socket's place in watches, so that a change of interest costs the same with ten
    // thousand connections as with one.
    std::unordered_map<SOCKET, std::size_t> where;
    SOCKET wakeSocket = INVALID_SOCKET;
    std::vector<WSAPOLLFD> polled;
    std::vector<void*> tokens;
    std::size_t nextScan = 0;  // where the next report starts among the watched sockets

    Watch* Find(SOCKET socket) {
        const auto found = where.find(socket);
        return found == where.end() ? nullptr : &watches[found->second];
    }
};

Poller::Poller() : state_(new State) {}

Poller::~Poller() { Close(); }

bool Poller::Open() {
    Close();
    // A UDP socket connected to itself: a datagram sent to it makes it readable, which ends WSAPoll.
    SOCKET wake = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (wake == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        wake = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    }
    if (wake == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    if (bind(wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        closesocket(wake);
        return false;
    }
    state_->wakeSocket = wake;
    return true;
}

void Poller::Close() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->wakeSocket != INVALID_SOCKET) closesocket(state_->wakeSocket);
    state_->wakeSocket = INVALID_SOCKET;
    state_->watches.clear();
    state_->where.clear();
}

bool Poller::AddConnection(SocketHandle socket, void* token) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->watches.push_back(Watch{static_cast<SOCKET>(socket), token, true, false});
    try {
        state_->where[static_cast<SOCKET>(socket)] = state_->watches.size() - 1;
    } catch (...) {
        state_->watches.pop_back();
        return false;
    }
    return true;
}

bool Poller::AddListener(SocketHandle socket, void* token) { return AddConnection(socket, token); }

void Poller::SetListening(SocketHandle socket, void*, bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (Watch* watch = state_->Find(static_cast<SOCKET>(socket))) watch->read = on;
}

void Poller::SetWriteInterest(SocketHandle socket, void*, bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (Watch* watch = state_->Find(static_cast<SOCKET>(socket))) watch->write = on;
}

void Poller::Remove(SocketHandle socket) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<Watch>& watches = state_->watches;
    const auto found = state_->where.find(static_cast<SOCKET>(socket));
    if (found == state_->where.end()) return;
    const std::size_t place = found->second;
    state_->where.erase(found);
    // The last watch takes the freed place.
    if (place + 1 != watches.size()) {
        watches[place] = watches.back();
        state_->where[watches[place].socket] = place;
    }
    watches.pop_back();
}

int Poller::Wait(int timeoutMs, Event* events, int capacity) {
    std::vector<WSAPOLLFD>& polled = state_->polled;
    std::vector<void*>& tokens = state_->tokens;
    polled.clear();
    tokens.clear();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        polled.push_back(WSAPOLLFD{state_->wakeSocket, POLLRDNORM, 0});
        tokens.push_back(nullptr);
        for (const Watch& watch : state_->watches) {
            SHORT wanted = static_cast<SHORT>((watch.read ? POLLRDNORM : 0) | (watch.write ? POLLWRNORM : 0));
            // A paused listener is left out: WSAPoll would still report errors on it.
            if (wanted == 0) continue;
            polled.push_back(WSAPOLLFD{watch.socket, wanted, 0});
            tokens.push_back(watch.token);
        }
    }
    int count = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
    if (count <= 0) {
        // A failed poll (for instance a socket closed meanwhile) must not make the loop spin.
        if (count < 0) Sleep(1);
        return 0;
    }
    if (polled[0].revents != 0) {
        char drained[64];
        while (recv(state_->wakeSocket, drained, sizeof drained, 0) > 0) {
        }
    }
    // More sockets may be ready than one call reports. WSAPoll reports a socket for as long as it is
    // ready, so those left over come again next time; the scan starts where the last one stopped, so
    // that every ready socket gets its turn instead of the first ones in the table taking them all.
    const std::size_t watched = polled.size() - 1;
    if (state_->nextScan >= watched) state_->nextScan = 0;
    int reported = 0;
    std::size_t scanned = 0;
    for (; scanned < watched && reported < capacity; ++scanned) {
        const std::size_t i = 1 + (state_->nextScan + scanned) % watched;
        SHORT happened = polled[i].revents;
        if (happened == 0) continue;
        Event& event = events[reported++];
        event.token = tokens[i];
        event.readable = (happened & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
        event.writable = (happened & POLLWRNORM) != 0;
        event.hangup = (happened & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        event.failed = (happened & POLLERR) != 0;
    }
    state_->nextScan = watched == 0 ? 0 : (state_->nextScan + scanned) % watched;
    return reported;
}

void Poller::Wake() {
    char one = 1;
    // A datagram already waiting means a pending wake-up, so a refused send loses nothing.
    send(state_->wakeSocket, &one, 1, 0);
}

}  // namespace tern_component

/*
 * Puts the sockets and an eventfd under one epoll instance and translates what epoll reports into
 * the poller's own events. Each registration carries its token in data.ptr, and Wait hands that
 * token back with the event. The eventfd is registered with a null pointer instead, which is how
 * Wait tells a wake-up from a socket, so a token must not be null.
 */
#include "socket/component/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace tern_component {

const bool Poller::kWritesAlwaysWatched = true;

struct Poller::State {
    int epoll = -1;
    int wakeEvent = -1;
    std::vector<epoll_event> ready;
};

Poller::Poller() : state_(new State) {}

Poller::~Poller() { Close(); }

bool Poller::Open() {
    // Drops the descriptors of an earlier Open, and every registration with them. Close checks
    // each descriptor on its own, so it also cleans up when only one of the two below could be
    // made.
    Close();
    state_->epoll = epoll_create1(EPOLL_CLOEXEC);
    state_->wakeEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->epoll < 0 || state_->wakeEvent < 0) {
        Close();
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wakeEvent, &event) != 0) {
        Close();
        return false;
    }
    return true;
}

void Poller::Close() {
    if (state_->epoll >= 0) close(state_->epoll);
    if (state_->wakeEvent >= 0) close(state_->wakeEvent);
    // Back to -1, so that a second Close, such as the destructor's, cannot close a number the
    // system has since given to something else.
    state_->epoll = -1;
    state_->wakeEvent = -1;
}

bool Poller::AddConnection(SocketHandle socket, void* token) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = token;
    return epoll_ctl(state_->epoll, EPOLL_CTL_ADD, static_cast<int>(socket), &event) == 0;
}

bool Poller::AddListener(SocketHandle socket, void* token) {
    epoll_event event{};
    // Without EPOLLET, so connections that one turn leaves unaccepted are reported again by the
    // next wait.
    event.events = EPOLLIN;
    event.data.ptr = token;
    return epoll_ctl(state_->epoll, EPOLL_CTL_ADD, static_cast<int>(socket), &event) == 0;
}

void Poller::SetListening(SocketHandle socket, void* token, bool on) {
    epoll_event event{};
    // With no events asked for the listener stays registered, so a later call can modify it back;
    // epoll still reports errors and hang-ups on it.
    event.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    event.data.ptr = token;
    epoll_ctl(state_->epoll, EPOLL_CTL_MOD, static_cast<int>(socket), &event);
}

void Poller::SetWriteInterest(SocketHandle, void*, bool) {}

void Poller::Remove(SocketHandle socket) {
    epoll_event unused{};
    epoll_ctl(state_->epoll, EPOLL_CTL_DEL, static_cast<int>(socket), &unused);
}

int Poller::Wait(int timeoutMs, Event* events, int capacity) {
    if (static_cast<int>(state_->ready.size()) < capacity) state_->ready.resize(capacity);
    int count = epoll_wait(state_->epoll, state_->ready.data(), capacity, timeoutMs);
    if (count < 0) return 0;  // EINTR: the loop simply turns again
    // Falls behind i once a wake-up is skipped: three raw events with the wake-up second fill
    // events[0] and events[1], and 2 is returned.
    int reported = 0;
    for (int i = 0; i < count; ++i) {
        const epoll_event& raw = state_->ready[i];
        if (raw.data.ptr == nullptr) {
            std::uint64_t drained;
            // The first read takes the whole counter and resets it; the next fails because the
            // eventfd does not block, which ends the loop. Left undrained, it would end every
            // later wait at once.
            while (read(state_->wakeEvent, &drained, sizeof drained) > 0) {
            }
            continue;
        }
        Event& event = events[reported++];
        event.token = raw.data.ptr;
        // An orderly end (EPOLLIN with EPOLLRDHUP) gives readable and hangup; an EPOLLERR gives
        // readable, hangup and failed.
        event.readable = (raw.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        event.writable = (raw.events & EPOLLOUT) != 0;
        event.hangup = (raw.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        event.failed = (raw.events & EPOLLERR) != 0;
    }
    return reported;
}

void Poller::Wake() {
    std::uint64_t one = 1;
    // A full counter already means a pending wake-up, so a failed write loses nothing.
    ssize_t written = write(state_->wakeEvent, &one, sizeof one);
    (void)written;
}

}  // namespace tern_component

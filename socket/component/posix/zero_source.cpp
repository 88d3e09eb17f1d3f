// Linux sends zeros from one sealed memory file of zeros with sendfile, which hands the file's
// pages to the socket by reference instead of copying a buffer (zero_source.h). The file is made
// once, at the first send of zeros; where it cannot be made, or sendfile refuses it, the zeros are
// copied as on other systems.
#include "socket/component/zero_source.h"

#if defined(__linux__)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#endif

namespace tern_component {

#if defined(__linux__)

namespace {

constexpr int kNoFile = -1;

// The file's bytes are written, not only sized: a hole of a memory file is handed out by some
// kernels as a freshly cleared page for every send, which is a copy again. Sealed afterwards, the
// file can never change size or content, whoever holds it.
int MakeZeroFile() {
    const int file = memfd_create("tern-zeros", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return kNoFile;
    std::size_t written = 0;
    while (written < kZeroFileBytes) {
        const std::size_t part = std::min(kZeroFileBytes - written, kZeroBlockBytes);
        const ssize_t done = pwrite(file, kZeroBlock, part, static_cast<off_t>(written));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            close(file);
            return kNoFile;
        }
        written += static_cast<std::size_t>(done);
    }
    if (fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(file);
        return kNoFile;
    }
    return file;
}

// Made at the first use, once for the process (and never closed: the sockets may hold its pages
// after any object of the component has gone).
int ZeroFile() {
    static const int file = MakeZeroFile();
    return file;
}

// Set once sendfile has refused the file (EINVAL, ENOSYS): from then on every send copies.
std::atomic<bool> fileRefused{false};

sigset_t PipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    return pipe;
}

// sendfile has no MSG_NOSIGNAL: to a connection whose peer has gone it raises SIGPIPE as well as
// failing with EPIPE. The signal is held back on the calling thread for the send (unless the thread
// holds it back for good: HoldPipeSignal), and the one the send raised is taken away again, so that
// the process never sees it, whatever its disposition.
class PipeSignalHeld {
public:
    explicit PipeSignalHeld(bool alreadyHeld) : pipe_(PipeSignal()), restore_(!alreadyHeld) {
        if (!restore_) return;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld() {
        if (restore_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

    // After a send that failed with EPIPE: takes away the signal it raised (one pending before the
    // send is someone else's and stays; on a thread that holds the signal for good, every one is
    // its own sends').
    void TakeRaised() {
        if (wasPending_) return;
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t pipe_;
    sigset_t previous_{};
    bool restore_;
    bool wasPending_ = false;
};

}  // namespace

void HoldPipeSignal() {
    const sigset_t pipe = PipeSignal();
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

long SendZerosSome(SocketHandle socket, std::size_t length, bool pipeSignalHeld, int* error) {
    if (ZerosCopied() || fileRefused.load(std::memory_order_relaxed)) return CopyZerosSome(socket, length, error);
    const int file = ZeroFile();
    if (file == kNoFile) return CopyZerosSome(socket, length, error);
    PipeSignalHeld held(pipeSignalHeld);
    std::size_t taken = 0;
    while (taken < length) {
        const std::size_t part = std::min(length - taken, kZeroFileBytes);
        // Each part reads the file from its start: an offset of the call's own leaves the file's
        // position alone, so sends on any number of threads share the one file.
        off_t offset = 0;
        const ssize_t sent = sendfile(static_cast<int>(socket), file, &offset, part);
        if (sent < 0) {
            const int failure = errno;
            if (failure == EINTR) continue;
            if (failure == EAGAIN || failure == EWOULDBLOCK) break;
            if (failure == EINVAL || failure == ENOSYS) {
                fileRefused.store(true, std::memory_order_relaxed);
                const long copied = CopyZerosSome(socket, length - taken, error);
                if (copied < 0) return -1;
                return static_cast<long>(taken) + copied;
            }
            if (failure == EPIPE) held.TakeRaised();
            *error = failure;
            return -1;
        }
        taken += static_cast<std::size_t>(sent);
        // A part the socket did not take whole means its buffer is full (zero_source.h).
        if (static_cast<std::size_t>(sent) < part) break;
    }
    return static_cast<long>(taken);
}

#else

long SendZerosSome(SocketHandle socket, std::size_t length, bool, int* error) {
    return CopyZerosSome(socket, length, error);
}

// The copying way sends with MSG_NOSIGNAL, which raises no signal.
void HoldPipeSignal() {}

#endif

}  // namespace tern_component

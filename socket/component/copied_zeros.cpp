// The copying way of sending zeros: ordinary sends from one static block, which no caller ever
// writes to (zero_source.h).
#include <algorithm>
#include <atomic>

#include "socket/component/zero_source.h"

namespace tern_component {

const std::uint8_t kZeroBlock[kZeroBlockBytes] = {};

namespace {

std::atomic<bool> zerosCopied{false};

}  // namespace

void SetZerosCopied(bool copied) { zerosCopied.store(copied, std::memory_order_relaxed); }

bool ZerosCopied() { return zerosCopied.load(std::memory_order_relaxed); }

long CopyZerosSome(SocketHandle socket, std::size_t length, int* error) {
    std::size_t taken = 0;
    while (taken < length) {
        const std::size_t part = std::min(length - taken, kZeroBlockBytes);
        const long sent = SendSome(socket, kZeroBlock, part, error);
        if (sent < 0) return -1;
        taken += static_cast<std::size_t>(sent);
        // A part the socket did not take whole means its buffer is full: the rest waits for the
        // next writable event, as the remainder of a caller's block does.
        if (static_cast<std::size_t>(sent) < part) break;
    }
    return static_cast<long>(taken);
}

}  // namespace tern_component

#pragma once
// Linux's struct tcp_info as the interface's figures (posix/tcp_figures.cpp).
#include <cstddef>

#include <linux/tcp.h>

#include "socket/tern_socket.h"

namespace tern_component {

// The figures of the first `length` bytes of info, the length the kernel gave: an older kernel
// fills a shorter record, and a field it did not reach is left out, never taken as 0. The
// congestion control's name is not in the record; *figures' is left as it is.
void FiguresFromTcpInfo(const struct tcp_info& info, std::size_t length, TERN_TCP_FIGURES* figures);

}  // namespace tern_component

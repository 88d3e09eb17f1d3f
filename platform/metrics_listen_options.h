#pragma once
// The system's own socket type, as the listening socket's native handle: this header stays free of
// the HTTP library, whose headers are the slowest part of the build.
#ifdef _WIN32
#include <winsock2.h>
using MetricsSocket = SOCKET;
#else
using MetricsSocket = int;
#endif

// The options of the metrics endpoint's listening socket: an address another process listens on
// is refused, never shared (the library's default on Linux, SO_REUSEPORT, would let two servers
// split the scrapes between them); a port just left in TIME_WAIT may be taken again.
void SetMetricsListenOptions(MetricsSocket socket);

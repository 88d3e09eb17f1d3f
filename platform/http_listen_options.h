#pragma once
// The system's own socket type, as the listening socket's native handle: this header stays free of
// the HTTP library, whose headers are the slowest part of the build.
#ifdef _WIN32
#include <winsock2.h>
using HttpSocket = SOCKET;
#else
using HttpSocket = int;
#endif

// The options of an HTTP endpoint's listening socket (metrics, web page): an address another process listens on
// is refused, never shared (the library's default on Linux, SO_REUSEPORT, would let two servers
// split the scrapes between them); a port just left in TIME_WAIT may be taken again.
void SetHttpListenOptions(HttpSocket socket);

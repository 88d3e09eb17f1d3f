#pragma once
#include <httplib.h>

// The options of the metrics endpoint's listening socket: an address another process listens on
// is refused, never shared (the library's default on Linux, SO_REUSEPORT, would let two servers
// split the scrapes between them); a port just left in TIME_WAIT may be taken again.
void SetMetricsListenOptions(socket_t socket);

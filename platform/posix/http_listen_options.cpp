#include "platform/http_listen_options.h"

#include <sys/socket.h>

void SetHttpListenOptions(HttpSocket socket) {
    // On Linux SO_REUSEADDR only allows a port in TIME_WAIT, never one a socket listens on.
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

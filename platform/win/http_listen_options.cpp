#include "platform/http_listen_options.h"

void SetHttpListenOptions(HttpSocket socket) {
    // Windows' SO_REUSEADDR would let a socket take a port in use; SO_EXCLUSIVEADDRUSE refuses it.
    BOOL yes = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

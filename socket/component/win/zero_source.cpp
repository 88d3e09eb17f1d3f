// Windows sends zeros the copying way (zero_source.h): Winsock has no file of zeros to hand over.
#include "socket/component/zero_source.h"

namespace tern_component {

long SendZerosSome(SocketHandle socket, std::size_t length, bool, int* error) {
    return CopyZerosSome(socket, length, error);
}

// Winsock raises no signal.
void HoldPipeSignal() {}

}  // namespace tern_component

/*
 * Forwards calls to the object's loop group and hands a reported error to Fail, which keeps it for
 * LastError and yields the false result. A success leaves an earlier error in place.
 */
#include "socket/component/component_object.h"

#include <cstring>

#include "socket/component/congestion_control.h"
#include "socket_api.h"

namespace tern_component {

HP_BOOL ComponentObject::StartLoops(const char* bindAddress, std::uint16_t port) {
    int error = 0;
    return loops_.Start(bindAddress, port, &error) ? 1 : Fail(error);
}

HP_BOOL ComponentObject::Send(HP_CONNID id, const std::uint8_t* data, int length) {
    int error = 0;
    return loops_.Send(id, data, length, &error) ? 1 : Fail(error);
}

HP_BOOL ComponentObject::SendZeros(HP_CONNID id, int length) {
    int error = 0;
    return loops_.SendZeros(id, length, &error) ? 1 : Fail(error);
}

bool ComponentObject::SetCongestion(HP_CONNID id, const char* name) {
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length == 0 || length > kMaxCongestionNameLength) return Fail(kInvalidArgument);
    int error = 0;
    if (loops_.ApplyToSocket(id, [name](SocketHandle socket) { return SetCongestionControl(socket, name); }, &error))
        return true;
    // ApplyToSocket can also fail with the error still 0, when the connection is not open; that
    // returns false without overwriting the last recorded error.
    return error != 0 ? Fail(error) : false;
}

bool ComponentObject::SetNoDelay(HP_CONNID id, bool noDelay) {
    int error = 0;
    if (loops_.ApplyToSocket(id, [noDelay](SocketHandle socket) { return SetTcpNoDelay(socket, noDelay); }, &error))
        return true;
    return error != 0 ? Fail(error) : false;
}

void ComponentObject::Destroy() {
    // Inside one of its own callbacks the object cannot wait for its workers: the last to end frees it.
    if (loops_.FreeOwnerWhenStopped()) return;
    // The loops deliver into this object as their Endpoint, so they have to end before it is
    // deleted.
    loops_.Stop();
    delete this;
}

}  // namespace tern_component

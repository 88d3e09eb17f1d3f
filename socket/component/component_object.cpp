#include "socket/component/component_object.h"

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

void ComponentObject::Destroy() {
    // Inside one of its own callbacks the object cannot wait for its workers: the last to end frees it.
    if (loops_.FreeOwnerWhenStopped()) return;
    loops_.Stop();
    delete this;
}

}  // namespace tern_component

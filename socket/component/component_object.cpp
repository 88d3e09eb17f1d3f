#include "socket/component/component_object.h"

namespace tern_component {

HP_BOOL ComponentObject::StartLoop(const char* bindAddress, std::uint16_t port) {
  int error = 0;
  return loop_.Start(bindAddress, port, &error) ? 1 : Fail(error);
}

HP_BOOL ComponentObject::Send(HP_CONNID id, const std::uint8_t* data, int length) {
  int error = 0;
  return loop_.Send(id, data, length, &error) ? 1 : Fail(error);
}

void ComponentObject::Destroy() {
  // Inside one of its own callbacks the object cannot wait for its worker: the worker frees it.
  if (loop_.FreeOwnerWhenStopped()) return;
  loop_.Stop();
  delete this;
}

}  // namespace tern_component

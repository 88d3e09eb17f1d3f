#pragma once
// Callback tables: the objects of the C interface that it calls listeners (HP_TcpServerListener,
// HP_TcpAgentListener), which hold the callbacks of the servers and agents made on them. The
// callbacks are kept as atomics, so that setting one while a server runs is no data race.
#include <atomic>

#include "socket/tern_socket.h"

namespace tern_component {

struct ServerCallbacks {
    std::atomic<HP_FN_Server_OnAccept> onAccept{nullptr};
    std::atomic<HP_FN_Server_OnReceive> onReceive{nullptr};
    std::atomic<HP_FN_Server_OnSend> onSend{nullptr};
    std::atomic<HP_FN_Server_OnClose> onClose{nullptr};
};

struct AgentCallbacks {
    std::atomic<HP_FN_Agent_OnReceive> onReceive{nullptr};
    std::atomic<HP_FN_Agent_OnSend> onSend{nullptr};
    std::atomic<HP_FN_Agent_OnClose> onClose{nullptr};
};

// Runs one callback of the program. A callback that is not set counts as one that returned
// TERN_HR_OK; one that throws counts as one that returned TERN_HR_ERROR, which closes its
// connection, since no exception may cross into the component's threads.
template <typename Callback, typename... Args>
int RunCallback(const std::atomic<Callback>& slot, Args... args) {
    Callback callback = slot.load(std::memory_order_relaxed);
    if (callback == nullptr) return TERN_HR_OK;
    try {
        return callback(args...);
    } catch (...) {
        return TERN_HR_ERROR;
    }
}

}  // namespace tern_component

// The component's exported entry points: each checks its handle and forwards to the objects of
// this directory. No exception leaves an entry point: a failure inside becomes the result 0.
#include "socket/tern_socket.h"

#include <cstring>
#include <new>
#include <string>

#include "socket/component/callback_tables.h"
#include "socket/component/tcp_agent.h"
#include "socket/component/tcp_server.h"

using tern_component::AgentCallbacks;
using tern_component::ServerCallbacks;
using tern_component::TcpAgent;
using tern_component::TcpServer;

namespace {

// These four casts are unchecked: null stays null, and a handle of the other kind is not noticed.
// Each handle therefore has to come from the Create function of the same type.
ServerCallbacks* AsServerCallbacks(HP_TcpServerListener handle) { return static_cast<ServerCallbacks*>(handle); }
AgentCallbacks* AsAgentCallbacks(HP_TcpAgentListener handle) { return static_cast<AgentCallbacks*>(handle); }
// TcpServer::Handle makes the same conversion the other way, so the sender a callback gets can be
// passed to every HP_Server call here.
TcpServer* AsServer(HP_Server handle) { return static_cast<TcpServer*>(handle); }
TcpAgent* AsAgent(HP_Agent handle) { return static_cast<TcpAgent*>(handle); }

// Runs one forwarded call and turns a throw into 0, since the C callers of these entry points
// cannot catch a C++ exception. It records no error itself, so after a caught exception
// GetLastError may still tell of an earlier failure.
template <typename Work>
HP_BOOL Guarded(Work work) {
    try {
        return work();
    } catch (...) {
        return 0;
    }
}

// A failed allocation and a throwing constructor both end as null. The new object keeps the bare
// callbacks pointer and does not own it, so the listener has to outlive every object made with it.
template <typename Object, typename Callbacks>
Object* Make(Callbacks* callbacks) {
    try {
        return new Object(callbacks);
    } catch (...) {
        return nullptr;
    }
}

// The object goes through its own Destroy and not a plain delete here. The entry points that call
// this return void, so a failure could not be reported to the caller anyway.
template <typename Object>
void Release(Object* object) {
    try {
        object->Destroy();
    } catch (...) {
        // Only a failed thread join gets here; the object is then left alone rather than freed under it.
    }
}

}  // namespace

extern "C" {

// Out of memory gives null without a throw. That null may be passed on: the setters ignore it and
// Create_HP_TcpServer answers it with null, so a caller can check once at the end.
TERN_API HP_TcpServerListener TERN_CALL Create_HP_TcpServerListener(void) { return new (std::nothrow) ServerCallbacks; }

TERN_API HP_TcpAgentListener TERN_CALL Create_HP_TcpAgentListener(void) { return new (std::nothrow) AgentCallbacks; }

// Deleting null does nothing. Destroy the servers made with this listener first, because they
// still point to its callbacks.
TERN_API void TERN_CALL Destroy_HP_TcpServerListener(HP_TcpServerListener listener) {
    delete AsServerCallbacks(listener);
}

TERN_API void TERN_CALL Destroy_HP_TcpAgentListener(HP_TcpAgentListener listener) { delete AsAgentCallbacks(listener); }

TERN_API void TERN_CALL HP_Set_FN_Server_OnAccept(HP_TcpServerListener listener, HP_FN_Server_OnAccept fn) {
    if (listener != nullptr) AsServerCallbacks(listener)->onAccept.store(fn);
}

TERN_API void TERN_CALL HP_Set_FN_Server_OnReceive(HP_TcpServerListener listener, HP_FN_Server_OnReceive fn) {
    if (listener != nullptr) AsServerCallbacks(listener)->onReceive.store(fn);
}

TERN_API void TERN_CALL HP_Set_FN_Server_OnSend(HP_TcpServerListener listener, HP_FN_Server_OnSend fn) {
    if (listener != nullptr) AsServerCallbacks(listener)->onSend.store(fn);
}

TERN_API void TERN_CALL HP_Set_FN_Server_OnClose(HP_TcpServerListener listener, HP_FN_Server_OnClose fn) {
    if (listener != nullptr) AsServerCallbacks(listener)->onClose.store(fn);
}

// The agent looks into this table at each delivery, so a new function counts from the next
// callback on. A function that returns TERN_HR_ERROR makes the loop close the connection, with
// TERN_SO_RECEIVE and error 0.
TERN_API void TERN_CALL HP_Set_FN_Agent_OnReceive(HP_TcpAgentListener listener, HP_FN_Agent_OnReceive fn) {
    if (listener != nullptr) AsAgentCallbacks(listener)->onReceive.store(fn);
}

// The data and length that fn gets are those of the finished send, so this is where the caller
// gets its block back. TERN_HR_ERROR as the result closes the connection with TERN_SO_SEND and
// error 0.
TERN_API void TERN_CALL HP_Set_FN_Agent_OnSend(HP_TcpAgentListener listener, HP_FN_Agent_OnSend fn) {
    if (listener != nullptr) AsAgentCallbacks(listener)->onSend.store(fn);
}

// The result of this callback is not used: the connection is ending whatever it returns. Callbacks
// for sends still outstanding come before it.
TERN_API void TERN_CALL HP_Set_FN_Agent_OnClose(HP_TcpAgentListener listener, HP_FN_Agent_OnClose fn) {
    if (listener != nullptr) AsAgentCallbacks(listener)->onClose.store(fn);
}

// Null is refused here because the object would store it and only fail later, at its first
// callback on a worker thread.
TERN_API HP_Server TERN_CALL Create_HP_TcpServer(HP_TcpServerListener listener) {
    if (listener == nullptr) return nullptr;
    return static_cast<HP_Server>(Make<TcpServer>(AsServerCallbacks(listener)));
}

TERN_API void TERN_CALL Destroy_HP_TcpServer(HP_Server server) {
    if (server != nullptr) Release(AsServer(server));
}

// Only the direct policy exists, so every policy sends directly.
TERN_API void TERN_CALL HP_Server_SetSendPolicy(HP_Server, int) {}

TERN_API void TERN_CALL HP_Server_SetWorkerThreadCount(HP_Server server, uint32_t count) {
    if (server != nullptr) AsServer(server)->SetWorkerThreadCount(count);
}

TERN_API HP_BOOL TERN_CALL HP_Server_Start(HP_Server server, const char* bindAddress, uint32_t port) {
    if (server == nullptr) return 0;
    return Guarded([&] { return AsServer(server)->Start(bindAddress, port); });
}

// The loop queues the pointer and not a copy, so the block must stay valid and unchanged until its
// send callback. A result of 1 means the block was accepted, perhaps only in part by the socket so
// far; after a 0 no send callback follows for it.
TERN_API HP_BOOL TERN_CALL HP_Server_Send(HP_Server server, HP_CONNID connId, const uint8_t* data, int length) {
    if (server == nullptr) return 0;
    return Guarded([&] { return AsServer(server)->Send(connId, data, length); });
}

// Zeros share the queue with ordinary blocks and so keep their place among them. Their send
// callback carries null data and the length, which tells them apart, since a send of a null block
// is refused.
TERN_API HP_BOOL TERN_CALL HP_Server_SendZeros(HP_Server server, HP_CONNID connId, int length) {
    if (server == nullptr) return 0;
    return Guarded([&] { return AsServer(server)->SendZeros(connId, length); });
}

TERN_API HP_BOOL TERN_CALL HP_Server_Stop(HP_Server server) {
    if (server == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsServer(server)->Stop()); });
}

TERN_API HP_Agent TERN_CALL Create_HP_TcpAgent(HP_TcpAgentListener listener) {
    if (listener == nullptr) return nullptr;
    return static_cast<HP_Agent>(Make<TcpAgent>(AsAgentCallbacks(listener)));
}

TERN_API void TERN_CALL Destroy_HP_TcpAgent(HP_Agent agent) {
    if (agent != nullptr) Release(AsAgent(agent));
}

TERN_API void TERN_CALL HP_Agent_SetWorkerThreadCount(HP_Agent agent, uint32_t count) {
    if (agent != nullptr) AsAgent(agent)->SetWorkerThreadCount(count);
}

// Any nonzero value switches discarding on, for all connections of the agent.
TERN_API void TERN_CALL HP_Agent_SetDiscardReceived(HP_Agent agent, HP_BOOL discard) {
    if (agent != nullptr) AsAgent(agent)->SetDiscardReceived(discard != 0);
}

TERN_API HP_BOOL TERN_CALL HP_Agent_Start(HP_Agent agent, const char* bindAddress, HP_BOOL asyncConnect) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return AsAgent(agent)->Start(bindAddress, asyncConnect); });
}

// The call blocks while connecting. *connId is written only on success. Of the port just the low
// 16 bits count: 65616 is 65536 + 80 and connects to port 80.
TERN_API HP_BOOL TERN_CALL HP_Agent_Connect(HP_Agent agent, const char* host, uint32_t port, HP_CONNID* connId) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return AsAgent(agent)->Connect(host, port, connId); });
}

// Blocks still queued and blocks whose send callback is still due count together against
// kMaxOutstandingSends. At that bound the send is refused with kNoBufferSpace while the connection
// stays open, so the caller can send again after further send callbacks.
TERN_API HP_BOOL TERN_CALL HP_Agent_Send(HP_Agent agent, HP_CONNID connId, const uint8_t* data, int length) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return AsAgent(agent)->Send(connId, data, length); });
}

TERN_API HP_BOOL TERN_CALL HP_Agent_SendZeros(HP_Agent agent, HP_CONNID connId, int length) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return AsAgent(agent)->SendZeros(connId, length); });
}

// A null handle reads as 0 here, and calls that failed because of a null handle left no error
// anywhere, having no object to keep it in.
TERN_API int TERN_CALL HP_Server_GetLastError(HP_Server server) {
    return server != nullptr ? AsServer(server)->LastError() : 0;
}

TERN_API int TERN_CALL HP_Agent_GetLastError(HP_Agent agent) {
    return agent != nullptr ? AsAgent(agent)->LastError() : 0;
}

namespace {

// Writes an address as text into the caller's buffer of *addressLength bytes, as the address calls
// of the interface promise: *addressLength becomes the length needed with the terminating zero, and
// nothing is written when that is more than the buffer holds.
HP_BOOL CopyAddressText(const tern_component::IpAddress& address, char* out, int* addressLength) {
    const std::string text = tern_component::FormatIpAddress(address);
    const int needed = static_cast<int>(text.size()) + 1;
    // *addressLength is both input and output, so the room must be read before the next line
    // overwrites it. In the other order needed would be compared with itself, and the copy could
    // run past the buffer.
    const int room = *addressLength;
    *addressLength = needed;
    if (needed > room) return 0;
    // The count includes the zero that c_str guarantees at the end of the text.
    std::memcpy(out, text.c_str(), static_cast<std::size_t>(needed));
    return 1;
}

}  // namespace

TERN_API HP_BOOL TERN_CALL HP_Server_GetListenAddress(HP_Server server, char* address, int* addressLength,
                                                      uint16_t* port) {
    // A null address is refused even when only the length is wanted: to ask for it, pass a real
    // pointer with *addressLength 0.
    if (server == nullptr || address == nullptr || addressLength == nullptr || port == nullptr) return 0;
    return Guarded([&] {
        tern_component::IpAddress local;
        std::uint16_t localPort = 0;
        // A server that is not listening fails before *addressLength is touched, while a buffer
        // that is too small raises it. That is how a caller tells the two zeros apart.
        if (!AsServer(server)->ListenAddress(&local, &localPort)) return 0;
        // *port is written only after the text fitted, so a failed call leaves the caller's port
        // as it was.
        if (!CopyAddressText(local, address, addressLength)) return 0;
        *port = localPort;
        return 1;
    });
}

TERN_API HP_BOOL TERN_CALL HP_Server_GetRemoteAddress(HP_Server server, HP_CONNID connId, char* address,
                                                      int* addressLength, uint16_t* port) {
    if (server == nullptr || address == nullptr || addressLength == nullptr || port == nullptr) return 0;
    return Guarded([&] {
        tern_component::IpAddress remote;
        std::uint16_t remotePort = 0;
        if (!AsServer(server)->RemoteAddress(connId, &remote, &remotePort)) return 0;
        if (!CopyAddressText(remote, address, addressLength)) return 0;
        *port = remotePort;
        return 1;
    });
}

// Every disconnect drops what is not yet in the socket, so force changes nothing.
TERN_API HP_BOOL TERN_CALL HP_Server_Disconnect(HP_Server server, HP_CONNID connId, HP_BOOL) {
    if (server == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsServer(server)->Disconnect(connId)); });
}

// Receive callbacks still come with the byte count, but their data need not hold what the peer
// sent. The switch is read before each receive, so a receive callback can set it for the very next
// one.
TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionDiscard(HP_Server server, HP_CONNID connId, HP_BOOL discard) {
    if (server == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsServer(server)->SetConnectionDiscard(connId, discard != 0)); });
}

// The receive path discards when either this switch or the agent's own is on. Passing 0 here
// therefore changes nothing while HP_Agent_SetDiscardReceived is on.
TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionDiscard(HP_Agent agent, HP_CONNID connId, HP_BOOL discard) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsAgent(agent)->SetConnectionDiscard(connId, discard != 0)); });
}

// As the server's: every disconnect drops what is not yet in the socket, so force changes nothing.
TERN_API HP_BOOL TERN_CALL HP_Agent_Disconnect(HP_Agent agent, HP_CONNID connId, HP_BOOL) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsAgent(agent)->Disconnect(connId)); });
}

TERN_API HP_BOOL TERN_CALL HP_Server_GetTcpFigures(HP_Server server, HP_CONNID connId, TERN_TCP_FIGURES* figures) {
    if (figures == nullptr) return 0;
    // Cleared before the server is checked, so a null server also leaves a record of zeros and not
    // whatever the caller's memory held.
    std::memset(figures, 0, sizeof *figures);
    if (server == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsServer(server)->TcpFigures(connId, figures)); });
}

TERN_API HP_BOOL TERN_CALL HP_Agent_GetTcpFigures(HP_Agent agent, HP_CONNID connId, TERN_TCP_FIGURES* figures) {
    if (figures == nullptr) return 0;
    std::memset(figures, 0, sizeof *figures);
    if (agent == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsAgent(agent)->TcpFigures(connId, figures)); });
}

TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionCongestion(HP_Server server, HP_CONNID connId, const char* name) {
    if (server == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsServer(server)->SetCongestion(connId, name)); });
}

TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionCongestion(HP_Agent agent, HP_CONNID connId, const char* name) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsAgent(agent)->SetCongestion(connId, name)); });
}

TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionNoDelay(HP_Server server, HP_CONNID connId, HP_BOOL noDelay) {
    if (server == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsServer(server)->SetNoDelay(connId, noDelay != 0)); });
}

TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionNoDelay(HP_Agent agent, HP_CONNID connId, HP_BOOL noDelay) {
    if (agent == nullptr) return 0;
    return Guarded([&] { return static_cast<HP_BOOL>(AsAgent(agent)->SetNoDelay(connId, noDelay != 0)); });
}

// The pointer is handed on without being read. Since callbacks get the server as their sender,
// they can reach the caller's own state through HP_Server_GetUserData.
TERN_API void TERN_CALL HP_Server_SetUserData(HP_Server server, void* data) {
    if (server != nullptr) AsServer(server)->SetUserData(data);
}

TERN_API void* TERN_CALL HP_Server_GetUserData(HP_Server server) {
    return server != nullptr ? AsServer(server)->UserData() : nullptr;
}

TERN_API void TERN_CALL HP_Agent_SetUserData(HP_Agent agent, void* data) {
    if (agent != nullptr) AsAgent(agent)->SetUserData(data);
}

// Null can mean a null agent as well as a stored null pointer.
TERN_API void* TERN_CALL HP_Agent_GetUserData(HP_Agent agent) {
    return agent != nullptr ? AsAgent(agent)->UserData() : nullptr;
}

}  // extern "C"

/*
 * Lets the program call a component that is loaded at run time as if it were linked in. One macro
 * list of names drives the pointer table, its clearing, the signature check and the lookup, so
 * these cannot disagree about which entry points exist. BindEntryPoints fills the table from a
 * loaded module, and the functions in namespace tern pass their arguments unchanged through the
 * matching pointer. Binding must have succeeded before any of them is called, and the module must
 * stay loaded for as long as they are used.
 */
#include "socket/entry_points.h"

#include <type_traits>

#include "socket/socket_component.h"

// Every entry point the program calls, in the order in which they are resolved. The pointer types
// are taken from the component's own declarations, so a signature cannot drift from the header.
#define TERN_ENTRY_POINTS(X)            \
    X(Create_HP_TcpServerListener)      \
    X(Create_HP_TcpServer)              \
    X(HP_Set_FN_Server_OnAccept)        \
    X(HP_Set_FN_Server_OnReceive)       \
    X(HP_Set_FN_Server_OnClose)         \
    X(Create_HP_TcpAgent)               \
    X(HP_Set_FN_Agent_OnReceive)        \
    X(HP_Set_FN_Agent_OnClose)          \
    X(HP_Agent_Start)                   \
    X(HP_Server_SetWorkerThreadCount)   \
    X(HP_Server_Start)                  \
    X(Create_HP_TcpAgentListener)       \
    X(HP_Server_Send)                   \
    X(HP_Agent_Connect)                 \
    X(HP_Agent_Send)                    \
    X(HP_Server_SetSendPolicy)          \
    X(HP_Server_Stop)                   \
    X(Destroy_HP_TcpServer)             \
    X(Destroy_HP_TcpAgent)              \
    X(Destroy_HP_TcpServerListener)     \
    X(Destroy_HP_TcpAgentListener)      \
    X(HP_Set_FN_Server_OnSend)

namespace {

// One pointer per entry point, null while unresolved. They are written only while the component is
// loaded, on the program's first thread before any other thread exists, and only read afterwards.
#define TERN_DECLARE_POINTER(name) decltype(&::name) name##Pointer = nullptr;
// HP_Server_Stop, for example, yields HP_Server_StopPointer. The operand of decltype is not
// evaluated, so naming ::HP_Server_Stop here does not make the program link against the component.
TERN_ENTRY_POINTS(TERN_DECLARE_POINTER)
#undef TERN_DECLARE_POINTER

void ClearEntryPoints() {
#define TERN_CLEAR_POINTER(name) name##Pointer = nullptr;
    TERN_ENTRY_POINTS(TERN_CLEAR_POINTER)
#undef TERN_CLEAR_POINTER
}

// Where calls carry no calling convention of their own, the forwarding functions must have exactly
// the component's signatures; the check fails the build when either header changes alone.
#if !defined(_WIN32) || defined(_WIN64)
#define TERN_CHECK_SIGNATURE(name)                                                   \
    static_assert(std::is_same_v<decltype(&tern::name), decltype(&::name)>,           \
                  "tern::" #name " must have the component's signature");
// 32-bit Windows is left out because the component's functions are __stdcall there while the
// forwarding functions are not, so the types would differ even with equal parameters.
TERN_ENTRY_POINTS(TERN_CHECK_SIGNATURE)
#undef TERN_CHECK_SIGNATURE
#endif

}  // namespace

// A null module skips the lookups but still empties the table, so a failed call also discards an
// earlier successful binding. The module is not unloaded here; that is left to the caller.
bool BindEntryPoints(ModuleHandle module) {
    bool complete = module != nullptr;
    if (complete) {
#define TERN_RESOLVE_POINTER(name)                                                                  \
    name##Pointer = reinterpret_cast<decltype(&::name)>(FindModuleSymbol(module, #name)); \
    complete = complete && name##Pointer != nullptr;
        // A missing name does not end the pass: the lookups after it still run, but complete stays
        // false.
        TERN_ENTRY_POINTS(TERN_RESOLVE_POINTER)
#undef TERN_RESOLVE_POINTER
    }
    // If only HP_Server_Send is missing, the other 21 pointers are set at this point and have to
    // be reset.
    if (!complete) ClearEntryPoints();
    return complete;
}

namespace tern {

// Like the other forwarding functions, this one does not test its pointer, which is null until
// binding succeeds.
HP_TcpServerListener Create_HP_TcpServerListener() {
    return Create_HP_TcpServerListenerPointer();
}

HP_Server Create_HP_TcpServer(HP_TcpServerListener listener) {
    return Create_HP_TcpServerPointer(listener);
}

void HP_Set_FN_Server_OnAccept(HP_TcpServerListener listener, HP_FN_Server_OnAccept fn) {
    HP_Set_FN_Server_OnAcceptPointer(listener, fn);
}

// The callback goes to the component as it is, so on 32-bit Windows it must itself be __stdcall,
// as its pointer type demands.
void HP_Set_FN_Server_OnReceive(HP_TcpServerListener listener, HP_FN_Server_OnReceive fn) {
    HP_Set_FN_Server_OnReceivePointer(listener, fn);
}

void HP_Set_FN_Server_OnClose(HP_TcpServerListener listener, HP_FN_Server_OnClose fn) {
    HP_Set_FN_Server_OnClosePointer(listener, fn);
}

HP_Agent Create_HP_TcpAgent(HP_TcpAgentListener listener) {
    return Create_HP_TcpAgentPointer(listener);
}

void HP_Set_FN_Agent_OnReceive(HP_TcpAgentListener listener, HP_FN_Agent_OnReceive fn) {
    HP_Set_FN_Agent_OnReceivePointer(listener, fn);
}

void HP_Set_FN_Agent_OnClose(HP_TcpAgentListener listener, HP_FN_Agent_OnClose fn) {
    HP_Set_FN_Agent_OnClosePointer(listener, fn);
}

HP_BOOL HP_Agent_Start(HP_Agent agent, const char* bindAddress, HP_BOOL asyncConnect) {
    return HP_Agent_StartPointer(agent, bindAddress, asyncConnect);
}

void HP_Server_SetWorkerThreadCount(HP_Server server, uint32_t count) {
    HP_Server_SetWorkerThreadCountPointer(server, count);
}

// The port is not reduced here; the component uses the low 16 bits, so 65616 means port 80.
HP_BOOL HP_Server_Start(HP_Server server, const char* bindAddress, uint32_t port) {
    return HP_Server_StartPointer(server, bindAddress, port);
}

HP_TcpAgentListener Create_HP_TcpAgentListener() {
    return Create_HP_TcpAgentListenerPointer();
}

// No copy of data is made on the way, so the buffer has to outlive this call, until its send
// callback or the connection's close.
HP_BOOL HP_Server_Send(HP_Server server, HP_CONNID connId, const uint8_t* data, int length) {
    return HP_Server_SendPointer(server, connId, data, length);
}

HP_BOOL HP_Agent_Connect(HP_Agent agent, const char* host, uint32_t port, HP_CONNID* connId) {
    return HP_Agent_ConnectPointer(agent, host, port, connId);
}

HP_BOOL HP_Agent_Send(HP_Agent agent, HP_CONNID connId, const uint8_t* data, int length) {
    return HP_Agent_SendPointer(agent, connId, data, length);
}

void HP_Server_SetSendPolicy(HP_Server server, int policy) {
    HP_Server_SetSendPolicyPointer(server, policy);
}

HP_BOOL HP_Server_Stop(HP_Server server) {
    return HP_Server_StopPointer(server);
}

void Destroy_HP_TcpServer(HP_Server server) {
    Destroy_HP_TcpServerPointer(server);
}

void Destroy_HP_TcpAgent(HP_Agent agent) {
    Destroy_HP_TcpAgentPointer(agent);
}

void Destroy_HP_TcpServerListener(HP_TcpServerListener listener) {
    Destroy_HP_TcpServerListenerPointer(listener);
}

void Destroy_HP_TcpAgentListener(HP_TcpAgentListener listener) {
    Destroy_HP_TcpAgentListenerPointer(listener);
}

// This callback tells the caller when a buffer given to HP_Server_Send may be reused.
void HP_Set_FN_Server_OnSend(HP_TcpServerListener listener, HP_FN_Server_OnSend fn) {
    HP_Set_FN_Server_OnSendPointer(listener, fn);
}

}  // namespace tern

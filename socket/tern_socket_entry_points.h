/*
 * Every entry point of tern_socket.h, once: X(result, name, parameters, arguments), in the order in
 * which the loader binds them. Whatever needs the whole set is made from this list: the loader's
 * pointer table, the names it binds and its forwarding functions (socket/loader/entry_points.cpp),
 * and the export list of the 32-bit Windows build (cmake/ModuleDefinition.cmake writes the .def
 * from it). Adding or changing an entry point touches its declaration in tern_socket.h and its line
 * here; the loader's build fails when the two disagree.
 */
#ifndef TERN_SOCKET_ENTRY_POINTS_H
#define TERN_SOCKET_ENTRY_POINTS_H

#include "socket/tern_socket.h"

// One line per entry point, as written; cmake/ModuleDefinition.cmake reads them too.
// clang-format off
#define TERN_SOCKET_ENTRY_POINTS(X) \
    X(HP_TcpServerListener, Create_HP_TcpServerListener, (void), ()) \
    X(HP_Server, Create_HP_TcpServer, (HP_TcpServerListener listener), (listener)) \
    X(void, HP_Set_FN_Server_OnAccept, (HP_TcpServerListener listener, HP_FN_Server_OnAccept fn), (listener, fn)) \
    X(void, HP_Set_FN_Server_OnReceive, (HP_TcpServerListener listener, HP_FN_Server_OnReceive fn), (listener, fn)) \
    X(void, HP_Set_FN_Server_OnClose, (HP_TcpServerListener listener, HP_FN_Server_OnClose fn), (listener, fn)) \
    X(HP_Agent, Create_HP_TcpAgent, (HP_TcpAgentListener listener), (listener)) \
    X(void, HP_Set_FN_Agent_OnReceive, (HP_TcpAgentListener listener, HP_FN_Agent_OnReceive fn), (listener, fn)) \
    X(void, HP_Set_FN_Agent_OnClose, (HP_TcpAgentListener listener, HP_FN_Agent_OnClose fn), (listener, fn)) \
    X(HP_BOOL, HP_Agent_Start, (HP_Agent agent, const char* bindAddress, HP_BOOL asyncConnect), (agent, bindAddress, asyncConnect)) \
    X(void, HP_Server_SetWorkerThreadCount, (HP_Server server, uint32_t count), (server, count)) \
    X(HP_BOOL, HP_Server_Start, (HP_Server server, const char* bindAddress, uint32_t port), (server, bindAddress, port)) \
    X(HP_TcpAgentListener, Create_HP_TcpAgentListener, (void), ()) \
    X(HP_BOOL, HP_Server_Send, (HP_Server server, HP_CONNID connId, const uint8_t* data, int length), (server, connId, data, length)) \
    X(HP_BOOL, HP_Agent_Connect, (HP_Agent agent, const char* host, uint32_t port, HP_CONNID* connId), (agent, host, port, connId)) \
    X(HP_BOOL, HP_Agent_Send, (HP_Agent agent, HP_CONNID connId, const uint8_t* data, int length), (agent, connId, data, length)) \
    X(void, HP_Server_SetSendPolicy, (HP_Server server, int policy), (server, policy)) \
    X(HP_BOOL, HP_Server_Stop, (HP_Server server), (server)) \
    X(void, Destroy_HP_TcpServer, (HP_Server server), (server)) \
    X(void, Destroy_HP_TcpAgent, (HP_Agent agent), (agent)) \
    X(void, Destroy_HP_TcpServerListener, (HP_TcpServerListener listener), (listener)) \
    X(void, Destroy_HP_TcpAgentListener, (HP_TcpAgentListener listener), (listener)) \
    X(void, HP_Set_FN_Server_OnSend, (HP_TcpServerListener listener, HP_FN_Server_OnSend fn), (listener, fn)) \
    X(int, HP_Server_GetLastError, (HP_Server server), (server)) \
    X(int, HP_Agent_GetLastError, (HP_Agent agent), (agent)) \
    X(HP_BOOL, HP_Server_GetListenAddress, (HP_Server server, char* address, int* addressLength, uint16_t* port), (server, address, addressLength, port)) \
    X(void, HP_Server_SetUserData, (HP_Server server, void* data), (server, data)) \
    X(void*, HP_Server_GetUserData, (HP_Server server), (server)) \
    X(void, HP_Agent_SetUserData, (HP_Agent agent, void* data), (agent, data)) \
    X(void*, HP_Agent_GetUserData, (HP_Agent agent), (agent)) \
    X(void, HP_Agent_SetWorkerThreadCount, (HP_Agent agent, uint32_t count), (agent, count)) \
    X(void, HP_Agent_SetDiscardReceived, (HP_Agent agent, HP_BOOL discard), (agent, discard)) \
    X(HP_BOOL, HP_Server_GetRemoteAddress, (HP_Server server, HP_CONNID connId, char* address, int* addressLength, uint16_t* port), (server, connId, address, addressLength, port)) \
    X(HP_BOOL, HP_Server_Disconnect, (HP_Server server, HP_CONNID connId, HP_BOOL force), (server, connId, force)) \
    X(void, HP_Set_FN_Agent_OnSend, (HP_TcpAgentListener listener, HP_FN_Agent_OnSend fn), (listener, fn)) \
    X(HP_BOOL, HP_Server_SetConnectionDiscard, (HP_Server server, HP_CONNID connId, HP_BOOL discard), (server, connId, discard)) \
    X(HP_BOOL, HP_Agent_SetConnectionDiscard, (HP_Agent agent, HP_CONNID connId, HP_BOOL discard), (agent, connId, discard)) \
    X(HP_BOOL, HP_Agent_Disconnect, (HP_Agent agent, HP_CONNID connId, HP_BOOL force), (agent, connId, force)) \
    X(HP_BOOL, HP_Server_SendZeros, (HP_Server server, HP_CONNID connId, int length), (server, connId, length)) \
    X(HP_BOOL, HP_Agent_SendZeros, (HP_Agent agent, HP_CONNID connId, int length), (agent, connId, length)) \
    X(HP_BOOL, HP_Server_GetTcpFigures, (HP_Server server, HP_CONNID connId, TERN_TCP_FIGURES* figures), (server, connId, figures)) \
    X(HP_BOOL, HP_Agent_GetTcpFigures, (HP_Agent agent, HP_CONNID connId, TERN_TCP_FIGURES* figures), (agent, connId, figures)) \
    X(HP_BOOL, HP_Server_SetConnectionCongestion, (HP_Server server, HP_CONNID connId, const char* name), (server, connId, name)) \
    X(HP_BOOL, HP_Agent_SetConnectionCongestion, (HP_Agent agent, HP_CONNID connId, const char* name), (agent, connId, name)) \
    X(HP_BOOL, HP_Server_SetConnectionNoDelay, (HP_Server server, HP_CONNID connId, HP_BOOL noDelay), (server, connId, noDelay)) \
    X(HP_BOOL, HP_Agent_SetConnectionNoDelay, (HP_Agent agent, HP_CONNID connId, HP_BOOL noDelay), (agent, connId, noDelay))
// clang-format on

#endif /* TERN_SOCKET_ENTRY_POINTS_H */

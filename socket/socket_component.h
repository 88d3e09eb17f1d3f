#pragma once
// The program's side of the TCP component: writing it out of the program's resource, loading it,
// binding its 22 entry points by name, and one thin forwarding function per entry point.
#include "socket/tern_socket.h"

// The file name of the component in the program directory.
#ifdef _WIN32
#define TERN_COMPONENT_FILE_NAME "TernSocket.dll"
#else
#define TERN_COMPONENT_FILE_NAME "TernSocket.so"
#endif

// The one failure that the program reports at start-up.
inline constexpr const char* kComponentFailureText = "初始化socket组件失败";

// How a front end shows the component failure (UTF-8 text); it returns the process's exit code.
// The dialog programs show a message box and return 0; the command-line program writes the text
// to stderr and returns 1. Set it before LoadSocketComponent.
using ComponentFailureReport = int (*)(const char* utf8Message);
void SetComponentFailureReport(ComponentFailureReport report);

// Makes the component usable: writes it next to the program when missing, loads it and binds every
// entry point. Returns only when all 22 are bound; otherwise reports the failure and ends the process
// with the exit code that the report returned.
void LoadSocketComponent();

// The work of LoadSocketComponent without the report and the exit: true when every entry point is bound.
bool TryLoadSocketComponent();

// Writes the program's resource `name` to `path`: 1 when the resource was found and the file was
// written whole, else 0. The bytes go to a temporary file in the same directory that is then renamed
// into place, so a failed write never leaves a partial file under `path`.
int ExtractResourceToFile(const char* name, const char* path);

// Forwarding functions: same names and signatures as the component's entry points, in a namespace
// of their own so that they never collide with the component's exported symbols.
namespace tern {
HP_TcpServerListener Create_HP_TcpServerListener();
HP_Server Create_HP_TcpServer(HP_TcpServerListener listener);
void HP_Set_FN_Server_OnAccept(HP_TcpServerListener listener, HP_FN_Server_OnAccept fn);
void HP_Set_FN_Server_OnReceive(HP_TcpServerListener listener, HP_FN_Server_OnReceive fn);
void HP_Set_FN_Server_OnClose(HP_TcpServerListener listener, HP_FN_Server_OnClose fn);
HP_Agent Create_HP_TcpAgent(HP_TcpAgentListener listener);
void HP_Set_FN_Agent_OnReceive(HP_TcpAgentListener listener, HP_FN_Agent_OnReceive fn);
void HP_Set_FN_Agent_OnClose(HP_TcpAgentListener listener, HP_FN_Agent_OnClose fn);
HP_BOOL HP_Agent_Start(HP_Agent agent, const char* bindAddress, HP_BOOL asyncConnect);
void HP_Server_SetWorkerThreadCount(HP_Server server, uint32_t count);
HP_BOOL HP_Server_Start(HP_Server server, const char* bindAddress, uint32_t port);
HP_TcpAgentListener Create_HP_TcpAgentListener();
HP_BOOL HP_Server_Send(HP_Server server, HP_CONNID connId, const uint8_t* data, int length);
HP_BOOL HP_Agent_Connect(HP_Agent agent, const char* host, uint32_t port, HP_CONNID* connId);
HP_BOOL HP_Agent_Send(HP_Agent agent, HP_CONNID connId, const uint8_t* data, int length);
void HP_Server_SetSendPolicy(HP_Server server, int policy);
HP_BOOL HP_Server_Stop(HP_Server server);
void Destroy_HP_TcpServer(HP_Server server);
void Destroy_HP_TcpAgent(HP_Agent agent);
void Destroy_HP_TcpServerListener(HP_TcpServerListener listener);
void Destroy_HP_TcpAgentListener(HP_TcpAgentListener listener);
void HP_Set_FN_Server_OnSend(HP_TcpServerListener listener, HP_FN_Server_OnSend fn);
}  // namespace tern

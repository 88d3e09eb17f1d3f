#pragma once
#include <atomic>
#include <cstdint>
#include "socket/tern_socket.h"

// The client end of a speed test: one connection, a 4-byte start message, and a count of every
// byte that arrives.

// The host text as the dialog hands it over: at most 99 bytes, zero-terminated, zero-filled.
struct HostField {
    char text[100];
};

extern HP_TcpAgentListener AgentListener;
extern HP_Agent Agent;
extern HP_CONNID AgentConnId;
extern std::atomic<std::int64_t> ClientBytes;
extern std::atomic<std::int32_t> ClientMonitorStop;
// Bytes received since the latest StartClient; never reset by the monitor (the headless front
// end's closing figure, and tests).
extern std::atomic<std::int64_t> ClientReceivedTotal;

// 1 when connected and the start message was handed over, else 0 (nothing stays created, no log).
int StartClient(HostField host, std::int32_t port);
void StopClient();

int TERN_CALL OnAgentReceive(HP_Agent sender, HP_CONNID connId, const std::uint8_t* data, int length);
int TERN_CALL OnAgentClose(HP_Agent sender, HP_CONNID connId, int operation, int errorCode);

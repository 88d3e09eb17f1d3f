#pragma once
#include <atomic>
#include <cstdint>
#include "socket/tern_socket.h"
#include "speedtest/host_field.h"

// The client end of a speed test: one connection (the dialogs) or several side by side to the same
// server (the headless front end), each with a 4-byte start message of its own id, and a count of
// every byte that arrives.

extern HP_TcpAgentListener AgentListener;
extern HP_Agent Agent;
extern HP_CONNID AgentConnId;
extern std::atomic<std::int64_t> ClientBytes;
extern std::atomic<std::int32_t> ClientMonitorStop;
// Bytes received since the latest StartClient, over all its connections: the sum of
// ClientStreamBytes. Never reset by the monitor (the headless front end's closing figure, and tests).
std::int64_t ClientReceivedTotal();

// The most connections one client start opens side by side.
inline constexpr int kMaxClientStreams = 128;
// Bytes received on each connection of the latest start, in the order they were connected
// (ClientStreamCount of them); never reset by the monitor.
extern std::atomic<std::int64_t> ClientStreamBytes[kMaxClientStreams];
// Connections of the latest start, and how many of them are still open.
extern std::atomic<std::int32_t> ClientStreamCount;
extern std::atomic<std::int32_t> ClientOpenStreams;
// The system's error number of the first connection of the latest start that ended by an error (a
// reset, a time-out) rather than by an orderly close or a stop; 0 while none has.
extern std::atomic<std::int32_t> ClientStreamError;

// 1 when connected and the start message was handed over, else 0 (nothing stays created, no log).
int StartClient(HostField host, std::int32_t port);
// The same with `streams` connections (1 to kMaxClientStreams) to host, from an agent started on
// agentBind ("0.0.0.0" reaches IPv4 servers only, "::" both families): 1 once every one is
// connected and has its start message, else 0 with nothing left open. The client log opens once
// all are connected and closes with the last of them.
int StartClientStreams(const char* host, std::int32_t port, int streams, const char* agentBind);
void StopClient();

int TERN_CALL OnAgentReceive(HP_Agent sender, HP_CONNID connId, const std::uint8_t* data, int length);
int TERN_CALL OnAgentClose(HP_Agent sender, HP_CONNID connId, int operation, int errorCode);

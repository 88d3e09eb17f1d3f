#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "socket/tern_socket.h"

// The server end of a speed test: listens (on every local IPv4 address unless told) and streams 4096-byte zero
// blocks on every connection that has sent anything.

inline constexpr int kSendBlockSize = 4096;
extern std::uint8_t SendBlock[kSendBlockSize];

extern HP_TcpServerListener ServerListener;
extern HP_Server Server;
extern std::atomic<std::int64_t> ServerBytes;    // bytes reported as sent since the last reset
extern std::atomic<std::uint32_t> ServerTicks;   // monitor seconds since the last start message
extern std::atomic<std::int32_t> ServerMonitorStop;
// Bytes reported as sent since the latest StartServer, over every connection; never reset by a
// start message or a monitor (the headless front end's closing figure, and tests).
extern std::atomic<std::int64_t> ServerSentTotal;

// The most send chains that one connection runs side by side. Every receive event resets the
// counters, but only starts a chain while its connection runs fewer than this many, so that a peer
// that keeps sending cannot grow the component's queue without bound.
inline constexpr int kMaxChainsPerConnection = 4;
// Send chains running on all open connections of the server (tests).
std::size_t ServerSendChainCount();

// Connections the server holds open now.
extern std::atomic<std::int32_t> ServerOpenConnections;

// 1 when the server listens, 0 when the start failed (what it created is then released).
int StartServer(std::int32_t port);
// The same on one local address ("0.0.0.0": every IPv4 address, as StartServer; "::": every
// address, IPv4 too where the system allows).
int StartServerOn(const char* bindAddress, std::int32_t port);
void StopServer();

int TERN_CALL OnServerAccept(HP_Server sender, HP_CONNID connId, HP_SOCKET clientSocket);
int TERN_CALL OnServerReceive(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length);
int TERN_CALL OnServerSend(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length);
int TERN_CALL OnServerClose(HP_Server sender, HP_CONNID connId, int operation, int errorCode);

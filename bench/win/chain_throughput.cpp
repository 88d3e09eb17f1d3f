// Throughput of the server's 4096-byte send chain through the component to an agent, against a
// bare blocking 4096-byte send loop to a plain blocking reader, over loopback in the same run, on
// Windows (and so under wine). Prints figures and the ratio; never fails on timing.
//
// Usage: chain_throughput [seconds per measurement, default 3] [rounds, default 3]
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "socket/tern_socket.h"

namespace {

constexpr int kBlockLength = 4096;
// The agent's receive buffer in the component is 256 KiB; the plain reader uses the same.
constexpr int kReceiveSize = 256 * 1024;
constexpr double kWarmUpSeconds = 0.5;
const std::uint8_t kZeroBlock[kBlockLength] = {};
std::atomic<long long> agentBytes{0};

double SecondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double MegabytesPerSecond(long long bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  std::uint16_t port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(probe);
  return port;
}

int TERN_CALL ServerReceive(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
  HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
  return TERN_HR_OK;
}

int TERN_CALL ServerSend(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
  HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
  return TERN_HR_OK;
}

int TERN_CALL AgentReceive(HP_Agent, HP_CONNID, const std::uint8_t*, int length) {
  agentBytes.fetch_add(length, std::memory_order_relaxed);
  return TERN_HR_OK;
}

// Counts what arrives over `seconds` after the warm-up, in MB/s.
double MeasureWindow(const std::atomic<long long>& counter, double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
  long long before = counter.load();
  double start = SecondsNow();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long long after = counter.load();
  return MegabytesPerSecond(after - before, SecondsNow() - start);
}

// The component's server on a free loopback port with the 4096-byte chain, or null.
struct ChainServer {
  HP_TcpServerListener listener = nullptr;
  HP_Server server = nullptr;
  std::uint16_t port = 0;

  bool Start() {
    listener = Create_HP_TcpServerListener();
    server = Create_HP_TcpServer(listener);
    HP_Set_FN_Server_OnReceive(listener, &ServerReceive);
    HP_Set_FN_Server_OnSend(listener, &ServerSend);
    HP_Server_SetSendPolicy(server, TERN_SP_DIRECT);
    HP_Server_SetWorkerThreadCount(server, 1);
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      std::uint16_t candidate = FreeLoopbackPort();
      if (candidate != 0 && HP_Server_Start(server, "127.0.0.1", candidate)) port = candidate;
    }
    return port != 0;
  }
  ~ChainServer() {
    Destroy_HP_TcpServer(server);
    Destroy_HP_TcpServerListener(listener);
  }
};

// The component's agent counting what it receives.
struct CountingAgent {
  HP_TcpAgentListener listener = Create_HP_TcpAgentListener();
  HP_Agent agent = Create_HP_TcpAgent(listener);
  HP_CONNID id = 0;

  bool Connect(std::uint16_t port) {
    HP_Set_FN_Agent_OnReceive(listener, &AgentReceive);
    return HP_Agent_Start(agent, "0.0.0.0", 0) && HP_Agent_Connect(agent, "127.0.0.1", port, &id);
  }
  ~CountingAgent() {
    Destroy_HP_TcpAgent(agent);
    Destroy_HP_TcpAgentListener(listener);
  }
};

// A plain blocking loopback listener on a free port.
SOCKET ListenLoopback(std::uint16_t* port) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

SOCKET ConnectLoopback(std::uint16_t port) {
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

// Blocking 4096-byte sends until `stop`; then the socket's sending side is shut.
void WriteUntil(SOCKET writer, const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) {
    if (send(writer, reinterpret_cast<const char*>(kZeroBlock), kBlockLength, 0) <= 0) break;
  }
  shutdown(writer, SD_SEND);
}

// Blocking 256 KiB receives until the peer's end or a failure.
void ReadToEnd(SOCKET reader, std::atomic<long long>& received) {
  std::vector<char> buffer(kReceiveSize);
  for (;;) {
    int count = recv(reader, buffer.data(), kReceiveSize, 0);
    if (count <= 0) break;
    received.fetch_add(count, std::memory_order_relaxed);
  }
}

// (b) The component's server chain to the component's agent.
double MeasureComponent(double seconds) {
  ChainServer server;
  CountingAgent agent;
  if (!server.Start() || !agent.Connect(server.port)) return -1;
  const std::uint8_t start[4] = {};
  HP_Agent_Send(agent.agent, agent.id, start, sizeof start);
  return MeasureWindow(agentBytes, seconds);
}

// (a) A bare blocking send loop to a plain blocking reader.
double MeasureBareLoop(double seconds) {
  std::uint16_t port = 0;
  SOCKET listener = ListenLoopback(&port);
  if (listener == INVALID_SOCKET) return -1;
  SOCKET reader = ConnectLoopback(port);
  SOCKET writer = reader == INVALID_SOCKET ? INVALID_SOCKET : accept(listener, nullptr, nullptr);
  closesocket(listener);
  if (writer == INVALID_SOCKET) {
    if (reader != INVALID_SOCKET) closesocket(reader);
    return -1;
  }
  std::atomic<long long> received{0};
  std::atomic<bool> stop{false};
  std::thread writing([&] { WriteUntil(writer, stop); });
  std::thread reading([&] { ReadToEnd(reader, received); });
  double result = MeasureWindow(received, seconds);
  stop.store(true);
  writing.join();
  reading.join();
  closesocket(writer);
  closesocket(reader);
  return result;
}

// The component's server chain to a plain blocking reader: the sending half alone.
double MeasureServerToPlainReader(double seconds) {
  ChainServer server;
  if (!server.Start()) return -1;
  SOCKET reader = ConnectLoopback(server.port);
  if (reader == INVALID_SOCKET) return -1;
  std::atomic<long long> received{0};
  const char start[4] = {};
  send(reader, start, sizeof start, 0);
  std::thread reading([&] { ReadToEnd(reader, received); });
  double result = MeasureWindow(received, seconds);
  // Closing the reader's side makes the server's sends fail and its connection close.
  shutdown(reader, SD_BOTH);
  closesocket(reader);
  reading.join();
  return result;
}

// A bare blocking send loop to the component's agent: the receiving half alone.
double MeasurePlainWriterToAgent(double seconds) {
  std::uint16_t port = 0;
  SOCKET listener = ListenLoopback(&port);
  if (listener == INVALID_SOCKET) return -1;
  CountingAgent agent;
  if (!agent.Connect(port)) {
    closesocket(listener);
    return -1;
  }
  SOCKET writer = accept(listener, nullptr, nullptr);
  closesocket(listener);
  if (writer == INVALID_SOCKET) return -1;
  std::atomic<bool> stop{false};
  std::thread writing([&] { WriteUntil(writer, stop); });
  double result = MeasureWindow(agentBytes, seconds);
  stop.store(true);
  writing.join();
  closesocket(writer);
  return result;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

// The send and receive buffer sizes a fresh TCP socket starts with.
void PrintBufferDefaults() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int sendSize = 0;
  int receiveSize = 0;
  int length = sizeof sendSize;
  getsockopt(probe, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&sendSize), &length);
  length = sizeof receiveSize;
  getsockopt(probe, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&receiveSize), &length);
  closesocket(probe);
  std::printf("default SO_SNDBUF %d bytes, SO_RCVBUF %d bytes\n", sendSize, receiveSize);
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (seconds <= 0) seconds = 3.0;
  if (rounds <= 0) rounds = 3;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    std::printf("the sockets API could not be started\n");
    return 1;
  }
  std::printf("Chain throughput over loopback (Windows): %d-byte sends, %.1f s per measurement, %d rounds\n",
              kBlockLength, seconds, rounds);
  PrintBufferDefaults();
  std::vector<double> ours;
  std::vector<double> bare;
  std::vector<double> sending;
  std::vector<double> receiving;
  // Alternating rounds spread the machine's other load evenly over all of them.
  for (int round = 1; round <= rounds; ++round) {
    ours.push_back(MeasureComponent(seconds));
    bare.push_back(MeasureBareLoop(seconds));
    sending.push_back(MeasureServerToPlainReader(seconds));
    receiving.push_back(MeasurePlainWriterToAgent(seconds));
    std::printf("  round %d: component chain %7.1f  bare loop %7.1f  server->plain reader %7.1f  "
                "plain writer->agent %7.1f MB/s\n",
                round, ours.back(), bare.back(), sending.back(), receiving.back());
    std::fflush(stdout);
  }
  double ourMedian = Median(ours);
  double bareMedian = Median(bare);
  std::printf("component chain (median)            %8.1f MB/s\n", ourMedian);
  std::printf("bare blocking loop (median)         %8.1f MB/s\n", bareMedian);
  std::printf("component server -> plain reader    %8.1f MB/s   (the sending half alone)\n", Median(sending));
  std::printf("plain writer -> component agent     %8.1f MB/s   (the receiving half alone)\n", Median(receiving));
  std::printf("ratio component / bare              %8.2f   (target >= 1.0)\n",
              bareMedian > 0 ? ourMedian / bareMedian : 0);
  WSACleanup();
  return 0;
}

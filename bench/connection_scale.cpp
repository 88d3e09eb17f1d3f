// Many concurrent clients each receiving the server's stream: total throughput, the server's
// resident memory with the clients against without them, and how long Stop takes to close them all.
// The clients are one agent of the component in a child process, so that only the server's memory
// is counted here. Prints figures; never fails on timing.
//
// Usage: connection_scale [clients, default 1000] [seconds, default 3]
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench_support.h"
#include "socket/tern_socket.h"

namespace {

constexpr int kBlockLength = 4096;
const std::uint8_t kZeroBlock[kBlockLength] = {};
std::atomic<long long> serverSentBytes{0};
std::atomic<int> serverStreams{0};
std::atomic<int> agentCloses{0};

int TERN_CALL ServerReceive(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
  serverStreams.fetch_add(1);
  HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
  return TERN_HR_OK;
}

int TERN_CALL ServerSend(HP_Server sender, HP_CONNID id, const std::uint8_t*, int length) {
  serverSentBytes.fetch_add(length, std::memory_order_relaxed);
  HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
  return TERN_HR_OK;
}

int TERN_CALL AgentReceive(HP_Agent, HP_CONNID, const std::uint8_t*, int) { return TERN_HR_OK; }

int TERN_CALL AgentClose(HP_Agent, HP_CONNID, int, int) {
  agentCloses.fetch_add(1);
  return TERN_HR_OK;
}

// The child: connects `clients` times, starts each stream, and reads until the server has closed
// every connection (or two minutes passed).
int RunClients(int portPipe, int clients) {
  std::uint16_t port = 0;
  if (read(portPipe, &port, sizeof port) != sizeof port || port == 0) return 1;
  HP_TcpAgentListener listener = Create_HP_TcpAgentListener();
  HP_Agent agent = Create_HP_TcpAgent(listener);
  HP_Set_FN_Agent_OnReceive(listener, &AgentReceive);
  HP_Set_FN_Agent_OnClose(listener, &AgentClose);
  if (!HP_Agent_Start(agent, "0.0.0.0", 0)) return 1;
  int connected = 0;
  const std::uint8_t start[1] = {1};
  for (int i = 0; i < clients; ++i) {
    HP_CONNID id = 0;
    if (!HP_Agent_Connect(agent, "127.0.0.1", port, &id)) continue;
    ++connected;
    HP_Agent_Send(agent, id, start, sizeof start);
  }
  double deadline = bench::SecondsNow() + 120;
  while (agentCloses.load() < connected && bench::SecondsNow() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Destroy_HP_TcpAgent(agent);
  Destroy_HP_TcpAgentListener(listener);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = argc > 1 ? std::atoi(argv[1]) : 1000;
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  if (clients <= 0) clients = 1000;
  if (seconds <= 0) seconds = 3.0;
  bench::RaiseDescriptorLimit(clients + 256);

  int portPipe[2];
  if (pipe(portPipe) != 0) return 1;
  // Forked before this process has any thread, so the child starts clean.
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(portPipe[1]);
    _exit(RunClients(portPipe[0], clients));
  }
  close(portPipe[0]);

  HP_TcpServerListener listener = Create_HP_TcpServerListener();
  HP_Server server = Create_HP_TcpServer(listener);
  HP_Set_FN_Server_OnReceive(listener, &ServerReceive);
  HP_Set_FN_Server_OnSend(listener, &ServerSend);
  HP_Server_SetSendPolicy(server, TERN_SP_DIRECT);
  HP_Server_SetWorkerThreadCount(server, 1);
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    std::uint16_t candidate = bench::FreeLoopbackPort();
    if (HP_Server_Start(server, "127.0.0.1", candidate)) port = candidate;
  }
  if (port == 0) {
    std::printf("server did not start\n");
    close(portPipe[1]);
    waitpid(child, nullptr, 0);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long long residentIdle = bench::ResidentBytes();

  double connectStart = bench::SecondsNow();
  if (write(portPipe[1], &port, sizeof port) != sizeof port) return 1;
  close(portPipe[1]);
  double deadline = connectStart + 120;
  while (serverStreams.load() < clients && bench::SecondsNow() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int streams = serverStreams.load();
  double connectSeconds = bench::SecondsNow() - connectStart;

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long long residentPeak = bench::ResidentBytes();
  long long before = serverSentBytes.load();
  double windowStart = bench::SecondsNow();
  while (bench::SecondsNow() - windowStart < seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long long resident = bench::ResidentBytes();
    if (resident > residentPeak) residentPeak = resident;
  }
  double window = bench::SecondsNow() - windowStart;
  long long sent = serverSentBytes.load() - before;

  double stopStart = bench::SecondsNow();
  HP_Server_Stop(server);
  double stopSeconds = bench::SecondsNow() - stopStart;
  Destroy_HP_TcpServer(server);
  Destroy_HP_TcpServerListener(listener);
  waitpid(child, nullptr, 0);

  double deltaMiB = (residentPeak - residentIdle) / (1024.0 * 1024.0);
  std::printf("Connection scale: %d clients asked for, %d streaming (all connected in %.2f s)\n", clients, streams,
              connectSeconds);
  std::printf("total throughput              %7.2f Gbit/s over %.1f s (%.1f Mbit/s per connection)\n",
              bench::Gbits(sent, window), window, streams > 0 ? bench::Gbits(sent, window) * 1000 / streams : 0);
  std::printf("server resident memory        %7.1f MiB idle, %.1f MiB peak with clients\n",
              residentIdle / (1024.0 * 1024.0), residentPeak / (1024.0 * 1024.0));
  std::printf("resident memory delta         %7.2f MiB   (target <= 16 MiB)\n", deltaMiB);
  std::printf("Stop with every client open  %7.1f ms    (target < 1000 ms)\n", stopSeconds * 1000);
  return 0;
}

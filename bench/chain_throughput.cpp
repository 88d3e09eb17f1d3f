// Throughput of the server's send chain through the component to an agent, against a bare blocking
// write loop of the same block length to a plain reader and against iperf3, all over loopback in
// the same run. Prints figures and ratios; never fails on timing.
//
// Usage: chain_throughput [seconds per measurement, default 3] [rounds, default 3]
//                         [--length BYTES, 1 to 1 MiB, default 4096] [--discard]
// --discard has the agent count what it receives without copying it (HP_Agent_SetDiscardReceived).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "socket/tern_socket.h"

extern char** environ;

namespace {

constexpr int kMaxBlockLength = 1 << 20;
int blockLength = 4096;
bool discardReceived = false;
// The agent's receive buffer in the component is 256 KiB; the plain reader uses the same.
constexpr std::size_t kReceiveSize = 256 * 1024;
constexpr double kWarmUpSeconds = 0.5;
const std::uint8_t kZeroBlock[kMaxBlockLength] = {};
std::atomic<long long> agentBytes{0};

int TERN_CALL ServerReceive(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
  HP_Server_Send(sender, id, kZeroBlock, blockLength);
  return TERN_HR_OK;
}

int TERN_CALL ServerSend(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
  HP_Server_Send(sender, id, kZeroBlock, blockLength);
  return TERN_HR_OK;
}

int TERN_CALL AgentReceive(HP_Agent, HP_CONNID, const std::uint8_t*, int length) {
  agentBytes.fetch_add(length, std::memory_order_relaxed);
  return TERN_HR_OK;
}

// Counts what arrives over `seconds` after the warm-up.
double MeasureWindow(const std::atomic<long long>& counter, double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
  long long before = counter.load();
  double start = bench::SecondsNow();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long long after = counter.load();
  return bench::Gbits(after - before, bench::SecondsNow() - start);
}

double MeasureComponent(double seconds) {
  HP_TcpServerListener serverListener = Create_HP_TcpServerListener();
  HP_Server server = Create_HP_TcpServer(serverListener);
  HP_Set_FN_Server_OnReceive(serverListener, &ServerReceive);
  HP_Set_FN_Server_OnSend(serverListener, &ServerSend);
  HP_Server_SetSendPolicy(server, TERN_SP_DIRECT);
  HP_Server_SetWorkerThreadCount(server, 1);
  const std::uint16_t port = bench::StartOnFreePort(server, "0.0.0.0");
  HP_TcpAgentListener agentListener = Create_HP_TcpAgentListener();
  HP_Agent agent = Create_HP_TcpAgent(agentListener);
  HP_Set_FN_Agent_OnReceive(agentListener, &AgentReceive);
  HP_Agent_SetDiscardReceived(agent, discardReceived ? 1 : 0);
  HP_CONNID id = 0;
  double result = -1;
  if (port != 0 && HP_Agent_Start(agent, "0.0.0.0", 0) && HP_Agent_Connect(agent, "127.0.0.1", port, &id)) {
    const std::uint8_t start[4] = {};
    HP_Agent_Send(agent, id, start, sizeof start);
    result = MeasureWindow(agentBytes, seconds);
  }
  Destroy_HP_TcpAgent(agent);
  Destroy_HP_TcpAgentListener(agentListener);
  Destroy_HP_TcpServer(server);
  Destroy_HP_TcpServerListener(serverListener);
  return result;
}

double MeasureBareLoop(double seconds) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return -1;
  }
  std::atomic<long long> received{0};
  std::atomic<bool> stop{false};
  int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(reader);
    close(listener);
    return -1;
  }
  int writer = accept(listener, nullptr, nullptr);
  close(listener);
  std::thread writing([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (send(writer, kZeroBlock, blockLength, MSG_NOSIGNAL) <= 0) break;
    }
    shutdown(writer, SHUT_WR);
  });
  std::thread reading([&] {
    std::vector<char> buffer(kReceiveSize);
    for (;;) {
      ssize_t count = recv(reader, buffer.data(), buffer.size(), 0);
      if (count <= 0) break;
      received.fetch_add(count, std::memory_order_relaxed);
    }
  });
  double result = MeasureWindow(received, seconds);
  stop.store(true);
  writing.join();
  reading.join();
  close(writer);
  close(reader);
  return result;
}

// One iperf3 measurement on a fresh one-off server bound to loopback; Gbit/s, or -1 when iperf3
// is missing or failed.
double MeasureIperf(const std::string& clientOptions) {
  std::string portText;
  pid_t serverPid = 0;
  // A server that cannot listen on the picked port (another program took it first) ends at once;
  // it is replaced by one on a new port.
  for (int attempt = 0; attempt < 5 && serverPid == 0; ++attempt) {
    std::uint16_t port = bench::FreeLoopbackPort();
    if (port == 0) continue;
    portText = std::to_string(port);
    const char* serverArgs[] = {"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", portText.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    int spawned = posix_spawnp(&serverPid, "iperf3", &actions, nullptr, const_cast<char**>(serverArgs), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (waitpid(serverPid, nullptr, WNOHANG) == serverPid) serverPid = 0;
  }
  if (serverPid == 0) return -1;
  std::string output =
      bench::Capture("iperf3 -c 127.0.0.1 -p " + portText + " -J " + clientOptions + " 2>/dev/null");
  // The one-off server ends after its test; it is killed if the client never reached it.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(serverPid, nullptr, WNOHANG) == serverPid) {
      serverPid = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (serverPid != 0) {
    kill(serverPid, SIGTERM);
    waitpid(serverPid, nullptr, 0);
  }
  std::size_t section = output.find("\"sum_received\"");
  if (section == std::string::npos) return -1;
  std::size_t field = output.find("\"bits_per_second\":", section);
  if (field == std::string::npos) return -1;
  return std::atof(output.c_str() + field + 18) / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  int rounds = 3;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--length") == 0 && i + 1 < argc) {
      blockLength = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--discard") == 0) {
      discardReceived = true;
    } else if (positional++ == 0) {
      seconds = std::atof(argv[i]);
    } else {
      rounds = std::atoi(argv[i]);
    }
  }
  if (seconds <= 0) seconds = 3.0;
  if (rounds <= 0) rounds = 3;
  if (blockLength <= 0 || blockLength > kMaxBlockLength) blockLength = 4096;
  std::printf("Chain throughput over loopback: %d-byte sends, %.1f s per measurement, %d rounds%s\n", blockLength,
              seconds, rounds, discardReceived ? ", the agent discarding what it receives" : "");
  std::vector<double> ours;
  std::vector<double> bare;
  // Alternating rounds spread the machine's other load evenly over both.
  for (int round = 1; round <= rounds; ++round) {
    ours.push_back(MeasureComponent(seconds));
    bare.push_back(MeasureBareLoop(seconds));
    std::printf("  round %d: component chain %6.2f Gbit/s   bare blocking loop %6.2f Gbit/s\n", round, ours.back(),
                bare.back());
    std::fflush(stdout);
  }
  double ourMedian = Median(ours);
  double bareMedian = Median(bare);
  std::printf("component chain (median)      %6.2f Gbit/s\n", ourMedian);
  std::printf("bare blocking loop (median)   %6.2f Gbit/s\n", bareMedian);
  std::printf("ratio component / bare        %6.2f   (target >= 1.0)\n", bareMedian > 0 ? ourMedian / bareMedian : 0);

  const std::string sameLength = "-R -l " + std::to_string(blockLength) + " -t 5";
  double iperfSmall = MeasureIperf(sameLength);
  double iperfDefault = MeasureIperf("-R -t 5");
  if (iperfSmall < 0 && iperfDefault < 0) {
    std::printf("iperf3: not available, skipped\n");
    return 0;
  }
  std::printf("iperf3 -R -l %-8d          %6.2f Gbit/s   ratio component / iperf3 %5.2f\n", blockLength, iperfSmall,
              iperfSmall > 0 ? ourMedian / iperfSmall : 0);
  std::printf("iperf3 -R (default length)    %6.2f Gbit/s   ratio component / iperf3 %5.2f\n", iperfDefault,
              iperfDefault > 0 ? ourMedian / iperfDefault : 0);
  return 0;
}

// Many concurrent clients each receiving the server's stream: total throughput against one
// client's, how evenly the server shares it (Jain's fairness index and the least and the best served
// clients' shares of the mean, from the server's per-connection send counts over the window), the server's
// resident memory with the clients against without them, and how long Stop takes to close them
// all. The clients are one agent of the component (epoll-driven, one thread) in a child process,
// so that only the server's memory is counted here. Prints figures; never fails on timing.
//
// Usage: connection_scale [clients...] [--seconds S] [--server-threads N]
//        (default: 1 1000 5000 10000, 5 s; a table with the server on one worker thread, as the
//        dialogs run it, then one with as many as the machine has processors, the CLI's default)
//
// With --external PORT [--server-pid PID] the server is another program already listening on
// 127.0.0.1:PORT (for instance the Windows CLI under wine64): the shares are then counted at the
// clients, and the server's memory is read from its process when its pid is given.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/posix/process_tools.h"
#include "socket/tern_socket.h"

namespace {

constexpr int kBlockLength = 4096;
const std::uint8_t kZeroBlock[kBlockLength] = {};
std::atomic<long long> serverSentBytes{0};
std::atomic<int> serverStreams{0};
std::atomic<int> serverAccepts{0};
std::atomic<int> agentCloses{0};

// Per-connection send counts. The slots are numbered in the order the streams start. The server's
// worker threads find a connection's slot by its id, which the component hands out as
// loop + k * loops: a table indexed by id, each entry written once before that connection's first
// send and read only on its own worker thread, needs no lock.
std::unique_ptr<std::atomic<long long>[]> connectionBytes;
int connectionSlots = 0;
std::unique_ptr<std::atomic<int>[]> slotOf;
std::size_t slotOfSize = 0;
int serverThreads = 1;

int TERN_CALL ServerAccept(HP_Server, HP_CONNID, HP_SOCKET) {
    serverAccepts.fetch_add(1);
    return TERN_HR_OK;
}

int TERN_CALL ServerReceive(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
    const int stream = serverStreams.fetch_add(1);
    if (stream < connectionSlots && id < slotOfSize) slotOf[id].store(stream, std::memory_order_relaxed);
    HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
    return TERN_HR_OK;
}

int TERN_CALL ServerSend(HP_Server sender, HP_CONNID id, const std::uint8_t*, int length) {
    serverSentBytes.fetch_add(length, std::memory_order_relaxed);
    const int slot = id < slotOfSize ? slotOf[id].load(std::memory_order_relaxed) : -1;
    if (slot >= 0) connectionBytes[slot].fetch_add(length, std::memory_order_relaxed);
    HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
    return TERN_HR_OK;
}

// Per-connection receive counts of the external mode, in the order of the connects; the map from
// connection id to slot is only touched by the agent's one worker thread once connected.
std::unique_ptr<std::atomic<long long>[]> receivedBytes;
std::unordered_map<HP_CONNID, int> receivedSlotOf;
std::mutex receivedSlotsMutex;

int TERN_CALL AgentReceive(HP_Agent, HP_CONNID id, const std::uint8_t*, int length) {
    if (!receivedBytes) return TERN_HR_OK;
    std::lock_guard<std::mutex> lock(receivedSlotsMutex);
    const auto slot = receivedSlotOf.find(id);
    if (slot != receivedSlotOf.end()) receivedBytes[slot->second].fetch_add(length, std::memory_order_relaxed);
    return TERN_HR_OK;
}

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
    if (connected < clients)
        std::fprintf(stderr, "  %d of %d clients could not connect\n", clients - connected, clients);
    double deadline = bench::SecondsNow() + 120;
    while (agentCloses.load() < connected && bench::SecondsNow() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Destroy_HP_TcpAgent(agent);
    Destroy_HP_TcpAgentListener(listener);
    return 0;
}

struct Figures {
    int clients = 0;
    int streams = 0;
    double connectSeconds = 0;
    double gbits = 0;
    double jain = 0;
    double leastShare = 0;
    double mostShare = 0;
    double residentIdleMiB = 0;
    double residentDeltaMiB = 0;
    double stopMs = 0;
    // Each side's processor time over the window in percent of one core (-1: unknown): with both
    // near 100 the two cores are the limit, not one end.
    double serverCpu = -1;
    double clientsCpu = -1;
};

// A process's processor time over a window in percent of one core; -1 when either reading failed.
double CpuPercent(double secondsBefore, double secondsAfter, double window) {
    return secondsBefore >= 0 && secondsAfter >= 0 ? (secondsAfter - secondsBefore) / window * 100 : -1;
}

std::vector<long long> ConnectionCounts(int count) {
    std::vector<long long> counts(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) counts[static_cast<std::size_t>(i)] = connectionBytes[i].load();
    return counts;
}

bool Measure(int clients, double seconds, Figures* figures) {
    serverSentBytes.store(0);
    serverStreams.store(0);
    serverAccepts.store(0);
    agentCloses.store(0);
    // Ids of one loop are spaced by the number of loops; loops are filled about evenly, with room
    // to spare for connections that come and go while the clients connect.
    slotOfSize = static_cast<std::size_t>(clients + 64) * static_cast<std::size_t>(serverThreads) * 2;
    slotOf.reset(new std::atomic<int>[slotOfSize]);
    for (std::size_t i = 0; i < slotOfSize; ++i) slotOf[i].store(-1);
    connectionSlots = clients;
    connectionBytes.reset(new std::atomic<long long>[static_cast<std::size_t>(clients)]);
    for (int i = 0; i < clients; ++i) connectionBytes[i].store(0);

    int portPipe[2];
    if (pipe(portPipe) != 0) return false;
    // Forked before this round's server has any thread, so the child starts clean.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(portPipe[1]);
        _exit(RunClients(portPipe[0], clients));
    }
    close(portPipe[0]);

    HP_TcpServerListener listener = Create_HP_TcpServerListener();
    HP_Server server = Create_HP_TcpServer(listener);
    HP_Set_FN_Server_OnAccept(listener, &ServerAccept);
    HP_Set_FN_Server_OnReceive(listener, &ServerReceive);
    HP_Set_FN_Server_OnSend(listener, &ServerSend);
    HP_Server_SetSendPolicy(server, TERN_SP_DIRECT);
    HP_Server_SetWorkerThreadCount(server, static_cast<std::uint32_t>(serverThreads));
    const std::uint16_t port = bench::StartOnAnyPort(server, "127.0.0.1");
    if (port == 0) {
        std::printf("server did not start\n");
        close(portPipe[1]);
        waitpid(child, nullptr, 0);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long long residentIdle = bench::ResidentBytes();

    double connectStart = bench::SecondsNow();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) return false;
    close(portPipe[1]);
    double deadline = connectStart + 30;
    while (serverStreams.load() < clients && bench::SecondsNow() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    figures->clients = clients;
    figures->streams = std::min(serverStreams.load(), clients);
    figures->connectSeconds = bench::SecondsNow() - connectStart;
    if (figures->streams < clients) {
        std::fprintf(stderr, "  only %d of %d streams started within %.0f s (%d accepted)\n", figures->streams, clients,
                     figures->connectSeconds, serverAccepts.load());
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long long residentPeak = bench::ResidentBytes();
    const std::vector<long long> countsBefore = ConnectionCounts(figures->streams);
    long long before = serverSentBytes.load();
    const double serverCpuBefore = bench::CpuSeconds();
    const double clientsCpuBefore = bench::CpuSeconds(child);
    double windowStart = bench::SecondsNow();
    while (bench::SecondsNow() - windowStart < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long resident = bench::ResidentBytes();
        if (resident > residentPeak) residentPeak = resident;
    }
    double window = bench::SecondsNow() - windowStart;
    long long sent = serverSentBytes.load() - before;
    const double serverCpuAfter = bench::CpuSeconds();
    const double clientsCpuAfter = bench::CpuSeconds(child);
    figures->serverCpu = CpuPercent(serverCpuBefore, serverCpuAfter, window);
    figures->clientsCpu = CpuPercent(clientsCpuBefore, clientsCpuAfter, window);
    const std::vector<long long> countsAfter = ConnectionCounts(figures->streams);

    double stopStart = bench::SecondsNow();
    HP_Server_Stop(server);
    figures->stopMs = (bench::SecondsNow() - stopStart) * 1000;
    Destroy_HP_TcpServer(server);
    Destroy_HP_TcpServerListener(listener);
    waitpid(child, nullptr, 0);

    // Jain's index: (sum x)^2 / (n * sum x^2), 1 when every client got the same.
    double sum = 0;
    double squares = 0;
    double least = 0;
    double most = 0;
    for (std::size_t i = 0; i < countsAfter.size(); ++i) {
        const double share = static_cast<double>(countsAfter[i] - countsBefore[i]);
        sum += share;
        squares += share * share;
        least = i == 0 ? share : std::min(least, share);
        most = std::max(most, share);
    }
    const double n = static_cast<double>(countsAfter.size());
    figures->jain = squares > 0 ? sum * sum / (n * squares) : 0;
    figures->leastShare = sum > 0 ? least / (sum / n) : 0;
    figures->mostShare = sum > 0 ? most / (sum / n) : 0;
    figures->gbits = bench::Gbits(sent, window);
    figures->residentIdleMiB = residentIdle / (1024.0 * 1024.0);
    figures->residentDeltaMiB = (residentPeak - residentIdle) / (1024.0 * 1024.0);
    return true;
}

// The external mode: `clients` streams from the server at 127.0.0.1:port, counted here.
bool MeasureExternal(std::uint16_t port, int serverPid, int clients, double seconds, Figures* figures) {
    receivedBytes.reset(new std::atomic<long long>[static_cast<std::size_t>(clients)]);
    for (int i = 0; i < clients; ++i) receivedBytes[i].store(0);
    receivedSlotOf.clear();
    HP_TcpAgentListener listener = Create_HP_TcpAgentListener();
    HP_Agent agent = Create_HP_TcpAgent(listener);
    HP_Set_FN_Agent_OnReceive(listener, &AgentReceive);
    HP_Set_FN_Agent_OnClose(listener, &AgentClose);
    if (!HP_Agent_Start(agent, "0.0.0.0", 0)) return false;
    const long long residentIdle = bench::ResidentBytes(serverPid);
    const double connectStart = bench::SecondsNow();
    const std::uint8_t start[4] = {1, 0, 0, 0};
    int connected = 0;
    for (int i = 0; i < clients; ++i) {
        HP_CONNID id = 0;
        // The slot is known before the stream can start, so no byte goes uncounted.
        if (!HP_Agent_Connect(agent, "127.0.0.1", port, &id)) continue;
        {
            std::lock_guard<std::mutex> lock(receivedSlotsMutex);
            receivedSlotOf.emplace(id, connected);
        }
        ++connected;
        HP_Agent_Send(agent, id, start, sizeof start);
    }
    figures->clients = clients;
    figures->connectSeconds = bench::SecondsNow() - connectStart;
    // The window starts once every stream has begun (or after 60 s): a server that accepts slowly
    // would otherwise show clients it has not reached yet as starved.
    const auto allStreaming = [&] {
        for (int i = 0; i < connected; ++i) {
            if (receivedBytes[i].load() == 0) return false;
        }
        return true;
    };
    for (const double deadline = bench::SecondsNow() + 60; !allStreaming() && bench::SecondsNow() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    figures->streams = 0;
    for (int i = 0; i < connected; ++i) figures->streams += receivedBytes[i].load() > 0 ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<long long> before(static_cast<std::size_t>(connected));
    for (int i = 0; i < connected; ++i) before[static_cast<std::size_t>(i)] = receivedBytes[i].load();
    long long residentPeak = bench::ResidentBytes(serverPid);
    const double serverCpuBefore = serverPid > 0 ? bench::CpuSeconds(serverPid) : -1;
    const double clientsCpuBefore = bench::CpuSeconds();
    const double windowStart = bench::SecondsNow();
    while (bench::SecondsNow() - windowStart < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        residentPeak = std::max(residentPeak, bench::ResidentBytes(serverPid));
    }
    const double window = bench::SecondsNow() - windowStart;
    const double serverCpuAfter = serverPid > 0 ? bench::CpuSeconds(serverPid) : -1;
    const double clientsCpuAfter = bench::CpuSeconds();
    figures->serverCpu = CpuPercent(serverCpuBefore, serverCpuAfter, window);
    figures->clientsCpu = CpuPercent(clientsCpuBefore, clientsCpuAfter, window);
    double sum = 0;
    double squares = 0;
    double least = 0;
    double most = 0;
    for (int i = 0; i < connected; ++i) {
        const double share = static_cast<double>(receivedBytes[i].load() - before[static_cast<std::size_t>(i)]);
        sum += share;
        squares += share * share;
        least = i == 0 ? share : std::min(least, share);
        most = std::max(most, share);
    }
    const double n = connected;
    figures->jain = squares > 0 ? sum * sum / (n * squares) : 0;
    figures->leastShare = sum > 0 ? least / (sum / n) : 0;
    figures->mostShare = sum > 0 ? most / (sum / n) : 0;
    figures->gbits = bench::Gbits(static_cast<long long>(sum), window);
    figures->residentIdleMiB = residentIdle / (1024.0 * 1024.0);
    figures->residentDeltaMiB = (residentPeak - residentIdle) / (1024.0 * 1024.0);
    const double stopStart = bench::SecondsNow();
    Destroy_HP_TcpAgent(agent);
    figures->stopMs = (bench::SecondsNow() - stopStart) * 1000;  // here: closing the clients
    Destroy_HP_TcpAgentListener(listener);
    receivedBytes.reset();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    double seconds = 5.0;
    int externalPort = 0;
    int serverPid = 0;
    bool threadsGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--server-threads") == 0 && i + 1 < argc) {
            serverThreads = std::min(64, std::max(1, std::atoi(argv[++i])));
            threadsGiven = true;
        } else if (std::strcmp(argv[i], "--external") == 0 && i + 1 < argc) {
            externalPort = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--server-pid") == 0 && i + 1 < argc) {
            serverPid = std::atoi(argv[++i]);
        } else if (std::atoi(argv[i]) > 0) {
            counts.push_back(std::atoi(argv[i]));
        }
    }
    if (counts.empty()) counts = {1, 1000, 5000, 10000};
    if (seconds <= 0) seconds = 5.0;
    const int most = *std::max_element(counts.begin(), counts.end());
    // Both ends of every connection are open files, the clients' in the child.
    bench::RaiseDescriptorLimit(most + 256);

    std::vector<int> threadCounts = {serverThreads};
    if (!threadsGiven && externalPort == 0) {
        const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        threadCounts = {1};
        if (processors > 1) threadCounts.push_back(processors);
    }
    for (int threads : threadCounts) {
        serverThreads = threads;
        std::printf("Connection scale: each client one stream of 4 KB blocks over loopback, %.0f s window%s\n", seconds,
                    externalPort > 0 ? " (external server; shares counted at the clients, Stop ms: closing them)" : "");
        if (externalPort == 0) {
            std::printf("server worker threads: %d%s\n", threads,
                        threads == 1 ? " (the dialogs')" : " (the CLI's default: one per processor)");
        }
        std::printf("%8s %9s %10s %8s %7s %9s %9s %11s %11s %9s %11s %12s\n", "clients", "streaming", "Gbit/s", "x one",
                    "Jain", "min/mean", "max/mean", "idle MiB", "+MiB", "Stop ms", "server CPU", "clients CPU");
        double oneClient = 0;
        for (int clients : counts) {
            Figures figures;
            const bool measured = externalPort > 0 ? MeasureExternal(static_cast<std::uint16_t>(externalPort),
                                                                     serverPid, clients, seconds, &figures)
                                                   : Measure(clients, seconds, &figures);
            if (!measured) return 1;
            if (clients == 1) oneClient = figures.gbits;
            std::printf("%8d %9d %10.2f %8.2f %7.3f %9.2f %9.2f %11.1f %11.2f %9.1f %10.0f%% %11.0f%%\n",
                        figures.clients, figures.streams, figures.gbits,
                        oneClient > 0 ? figures.gbits / oneClient : 0.0, figures.jain, figures.leastShare,
                        figures.mostShare, figures.residentIdleMiB, figures.residentDeltaMiB, figures.stopMs,
                        figures.serverCpu, figures.clientsCpu);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf(
        "targets: +MiB <= 32 at 10,000; Stop < 1000 ms; Jain >= 0.95; total >= 0.8 x one client's with the\n"
        "CLI's default threads (one thread is a single core's kernel send path: see the server CPU column)\n");
    return 0;
}

/*
 * Measures loopback throughput four ways, pairing the component's server or a plain sending loop
 * with the component's agent or a plain reader. The server's chain starts when bytes reach
 * ServerReceive and goes on because ServerSend answers a completed send with the next block; the
 * plain writer loops on a thread of its own until told to stop. Either reader's total goes to an
 * atomic counter, which MeasureWindow samples twice while the calling thread sleeps. Stopping,
 * joining and closing follow the second sample, so they stay out of the rate.
 */
#include "bench/chain_measurements.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "bench/bench_support.h"
#include "bench/loopback_socket.h"
#include "socket/tern_socket.h"

namespace bench {

namespace {

// The agent's receive buffer in the component is 256 KiB; the plain reader uses the same.
constexpr int kReceiveSize = 256 * 1024;
constexpr double kWarmUpSeconds = 0.5;
// Sends take the first blockLength bytes of this block, so a length above kMaxChainBlockLength
// would read past its end.
const std::uint8_t kZeroBlock[kMaxChainBlockLength] = {};

// The server's user data is its block length.
int BlockLengthOf(HP_Server sender) { return *static_cast<const int*>(HP_Server_GetUserData(sender)); }

// The content received is ignored. Each receive event adds another block to those in flight, so a
// measurement sends its start bytes just once.
int TERN_CALL ServerReceive(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
    HP_Server_Send(sender, id, kZeroBlock, BlockLengthOf(sender));
    return TERN_HR_OK;
}

int TERN_CALL ServerSend(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
    HP_Server_Send(sender, id, kZeroBlock, BlockLengthOf(sender));
    return TERN_HR_OK;
}

// Relaxed order is enough: the counter is a plain total and no other data is published through it.
int TERN_CALL AgentReceive(HP_Agent sender, HP_CONNID, const std::uint8_t*, int length) {
    static_cast<std::atomic<long long>*>(HP_Agent_GetUserData(sender))->fetch_add(length, std::memory_order_relaxed);
    return TERN_HR_OK;
}

// What `counter` grows by over `seconds` after the warm-up, per second.
double MeasureWindow(const std::atomic<long long>& counter, double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    const long long before = counter.load();
    const double start = SecondsNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long after = counter.load();
    // The rate uses the time really passed, as a sleep can overrun: 310 MB counted over 3.1 s is
    // 100 MB/s, even if 3 s were asked for.
    const double elapsed = SecondsNow() - start;
    return elapsed > 0 ? static_cast<double>(after - before) / elapsed : 0;
}

// The component's server on 127.0.0.1 with the chain of blockLength sends, on one worker thread.
struct ChainServer {
    explicit ChainServer(int length) : blockLength(length) {}
    const int blockLength;
    HP_TcpServerListener listener = Create_HP_TcpServerListener();
    // Built from the listener, which must therefore stay declared above it.
    HP_Server server = Create_HP_TcpServer(listener);
    std::uint16_t port = 0;

    bool Start() {
        // The server keeps a pointer into this object, not the number, so blockLength has to live
        // as long as the server. The cast only fits the parameter's type; BlockLengthOf just
        // reads.
        HP_Server_SetUserData(server, const_cast<int*>(&blockLength));
        HP_Set_FN_Server_OnReceive(listener, &ServerReceive);
        HP_Set_FN_Server_OnSend(listener, &ServerSend);
        HP_Server_SetSendPolicy(server, TERN_SP_DIRECT);
        HP_Server_SetWorkerThreadCount(server, 1);
        port = StartOnAnyPort(server, "127.0.0.1");
        return port != 0;
    }
    ~ChainServer() {
        // The server goes first because its callbacks are registered on the listener.
        Destroy_HP_TcpServer(server);
        Destroy_HP_TcpServerListener(listener);
    }
};

// The component's agent counting what it receives.
struct CountingAgent {
    HP_TcpAgentListener listener = Create_HP_TcpAgentListener();
    HP_Agent agent = Create_HP_TcpAgent(listener);
    HP_CONNID id = 0;
    std::atomic<long long> received{0};

    // The callback, counter and discard setting are in place before the agent starts, so the first
    // bytes are already counted.
    bool Connect(std::uint16_t port, bool discardReceived) {
        HP_Set_FN_Agent_OnReceive(listener, &AgentReceive);
        HP_Agent_SetUserData(agent, &received);
        HP_Agent_SetDiscardReceived(agent, discardReceived ? 1 : 0);
        return HP_Agent_Start(agent, "0.0.0.0", 0) && HP_Agent_Connect(agent, "127.0.0.1", port, &id);
    }
    // The agent stops before the counter it writes to goes.
    ~CountingAgent() {
        Destroy_HP_TcpAgent(agent);
        Destroy_HP_TcpAgentListener(listener);
    }
};

// A plain connection over loopback: the accepted writer's end and the connecting reader's end.
struct PlainPair {
    Socket writer = kNoSocket;
    Socket reader = kNoSocket;

    bool Open() {
        std::uint16_t port = 0;
        const Socket listener = ListenLoopback(&port);
        if (listener == kNoSocket) return false;
        reader = ConnectLoopback(port);
        if (reader != kNoSocket) writer = AcceptOne(listener);
        // One connection is all that is needed, and an accepted socket does not depend on its
        // listener.
        CloseSocket(listener);
        // The writer is only accepted once the reader has connected, so this one check covers both
        // ends.
        return writer != kNoSocket;
    }
    ~PlainPair() {
        CloseSocket(writer);
        CloseSocket(reader);
    }
};

}  // namespace

double MeasureComponentChain(double seconds, const ChainOptions& options) {
    ChainServer server(options.blockLength);
    // Declared after the server, so the agent is destroyed first on return.
    CountingAgent agent;
    if (!server.Start() || !agent.Connect(server.port, options.discardReceived)) return -1;
    const std::uint8_t start[4] = {};
    HP_Agent_Send(agent.agent, agent.id, start, sizeof start);
    return MeasureWindow(agent.received, seconds);
}

// There is no agent here, so options.discardReceived has no effect.
double MeasureBareLoop(double seconds, const ChainOptions& options) {
    PlainPair pair;
    if (!pair.Open()) return -1;
    std::atomic<long long> received{0};
    std::atomic<bool> stop{false};
    std::thread writing([&] { SendBlocksUntil(pair.writer, kZeroBlock, options.blockLength, stop); });
    std::thread reading([&] { ReceiveToEnd(pair.reader, kReceiveSize, received); });
    const double result = MeasureWindow(received, seconds);
    stop.store(true);
    // Both threads hold references to locals of this function, so they are joined before it
    // returns; pair closes the sockets after that.
    writing.join();
    reading.join();
    return result;
}

double MeasureServerToPlainReader(double seconds, const ChainOptions& options) {
    ChainServer server(options.blockLength);
    if (!server.Start()) return -1;
    const Socket reader = ConnectLoopback(server.port);
    if (reader == kNoSocket) return -1;
    std::atomic<long long> received{0};
    const char start[4] = {};
    SendAll(reader, start, sizeof start);
    std::thread reading([&] { ReceiveToEnd(reader, kReceiveSize, received); });
    const double result = MeasureWindow(received, seconds);
    // Shutting the reader's side makes the server's sends fail and its connection close.
    ShutDown(reader);
    reading.join();
    CloseSocket(reader);
    return result;
}

double MeasurePlainWriterToAgent(double seconds, const ChainOptions& options) {
    std::uint16_t port = 0;
    const Socket listener = ListenLoopback(&port);
    if (listener == kNoSocket) return -1;
    CountingAgent agent;
    // The connection is accepted only if the agent's connect succeeded; otherwise accepting could
    // wait for a client that never comes.
    const Socket writer = agent.Connect(port, options.discardReceived) ? AcceptOne(listener) : kNoSocket;
    CloseSocket(listener);
    if (writer == kNoSocket) return -1;
    std::atomic<bool> stop{false};
    std::thread writing([&] { SendBlocksUntil(writer, kZeroBlock, options.blockLength, stop); });
    const double result = MeasureWindow(agent.received, seconds);
    stop.store(true);
    writing.join();
    // Closed only after the join, so the writing thread never uses a closed socket.
    CloseSocket(writer);
    return result;
}

}  // namespace bench

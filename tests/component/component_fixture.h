#pragma once
// A server and an agent of the component under test, with callbacks that record every event and a
// configurable send behaviour, so that tests can check counts, totals, threads and ordering.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "socket/tern_socket.h"
#include "tests/support/test_net.h"

namespace componenttest {

inline constexpr int kBlockLength = 4096;
// The zero block that every 4096-byte send carries.
extern const std::uint8_t kZeroBlock[kBlockLength];

// Starts server on bindAddress at a port the system chooses: that port, or 0 when it could not start.
std::uint16_t StartServerOnAnyPort(HP_Server server, const char* bindAddress = "127.0.0.1");

// Checks `done` every few milliseconds until it holds or timeoutMs pass; returns its last value.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Everything the callbacks saw of one connection.
struct ConnectionRecord {
    int accepts = 0;
    int receives = 0;
    long long receivedBytes = 0;
    int sends = 0;
    long long sentBytes = 0;
    int closes = 0;
    int closeOperation = -1;
    int closeError = -1;
    bool callbackAfterClose = false;
    bool foreignBlock = false;  // a send callback named another block or length than the one sent
    // The thread of the connection's first callback; a callback on any other thread is a fault the
    // fixture reports at once (and records here).
    std::thread::id thread;
    bool onTwoThreads = false;
    long long sendsLeft = 0;  // sends still to start; negative: no end
};

struct ServerBehaviour {
    // Each receive event starts this many chains; every send callback continues its chain with one
    // more send, until the connection has had sendsPerConnection sends (negative: no limit).
    int chainsPerReceive = 0;
    long long sendsPerConnection = 0;
    const std::uint8_t* block = kZeroBlock;
    int blockLength = kBlockLength;
    // Whether each send is blockLength zeros through HP_Server_SendZeros instead of the block; its
    // send callback must then name null data.
    bool zeros = false;
    // What the accept and receive callbacks return.
    int acceptResult = TERN_HR_OK;
    int receiveResult = TERN_HR_OK;
    // What the receive callback does besides: nothing, stop or destroy its own server, or
    // disconnect its own connection.
    enum class Also { kNothing, kStop, kDestroy, kDisconnect } onReceive = Also::kNothing;
    // Whether the first receive callback of a connection switches on that connection's discard
    // (HP_Server_SetConnectionDiscard), so that the rest of its stream is only counted.
    bool discardAfterFirstReceive = false;
    // HP_Server_SetWorkerThreadCount's count.
    std::uint32_t threads = 1;
};

// Notes the thread of one of a connection's callbacks in its record, and reports a connection whose
// callbacks run on two threads.
void NoteCallbackThread(HP_CONNID id, ConnectionRecord& record);

// A server whose every receive starts `chains` chains of sends that never end: a stream that lasts
// until the peer or the test stops it.
inline ServerBehaviour EndlessChains(int chains) {
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = chains;
    behaviour.sendsPerConnection = -1;
    return behaviour;
}

class TestServer {
public:
    explicit TestServer(ServerBehaviour behaviour = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts on bindAddress at a port the system chooses; the port, or 0 when the server could not start.
    std::uint16_t Start(const char* bindAddress = "127.0.0.1");
    // HP_Server_Stop, noting whether any callback was still running when it returned.
    HP_BOOL Stop();
    HP_Server handle() const { return server_; }

    std::map<HP_CONNID, ConnectionRecord> Connections();
    int Accepted();
    int Closed();
    long long Sends();
    std::set<std::thread::id> CallbackThreads();
    // Callbacks that ran, or were still running, after Stop returned or after the server destroyed
    // itself.
    int LateCallbacks() const { return lateCallbacks_.load(); }
    // Whether one of the callbacks is between its first and its last access to this object.
    bool InCallback() const { return running_.load() != 0; }

private:
    static int TERN_CALL OnAccept(HP_Server sender, HP_CONNID id, HP_SOCKET socket);
    static int TERN_CALL OnReceive(HP_Server sender, HP_CONNID id, const std::uint8_t* data, int length);
    static int TERN_CALL OnSend(HP_Server sender, HP_CONNID id, const std::uint8_t* data, int length);
    static int TERN_CALL OnClose(HP_Server sender, HP_CONNID id, int operation, int error);
    static TestServer* Find(HP_Server sender);
    // One more send of the behaviour's block, or of its zeros.
    HP_BOOL SendBlock(HP_Server sender, HP_CONNID id) const;

    ConnectionRecord& Record(HP_CONNID id);  // with mutex_ held
    void Enter();
    void Leave() { running_.fetch_sub(1); }

    const ServerBehaviour behaviour_;
    HP_TcpServerListener listener_ = nullptr;
    HP_Server server_ = nullptr;
    std::atomic<bool> destroyed_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<int> running_{0};
    std::atomic<int> lateCallbacks_{0};

    std::mutex mutex_;
    std::map<HP_CONNID, ConnectionRecord> connections_;
    std::set<std::thread::id> threads_;
};

// Waits until the server's send callbacks have stopped, as they do once the socket buffers of a
// peer that reads nothing are full: some sends, and no new one for 100 ms.
bool WaitUntilSendsSettle(TestServer& server);

// Starts server and connects one plain client to it, waiting until the server has accepted it:
// the client's socket and its connection id on the server. On failure nothing stays open and the
// result names the step that failed.
::testing::AssertionResult StartWithOneClient(TestServer& server, testnet::Socket* client, HP_CONNID* id);

class TestAgent {
public:
    // threads: HP_Agent_SetWorkerThreadCount's count; discard: HP_Agent_SetDiscardReceived's.
    explicit TestAgent(std::uint32_t threads = 1, bool discard = false);
    ~TestAgent();
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;

    HP_BOOL Start(const char* bindAddress = "0.0.0.0");
    // The connection id, or 0 when the connect failed.
    HP_CONNID Connect(const char* host, std::uint16_t port);
    HP_BOOL Send(HP_CONNID id, const void* data, int length);
    // Sends `sends` blocks of `length` bytes at `block` on connection id one after the other: the
    // first from here, each further one from the send callback of the one before. A send callback
    // that names another block or length marks the record's foreignBlock. With block null, each
    // send is length zeros through HP_Agent_SendZeros, whose callbacks name null data.
    HP_BOOL StartChain(HP_CONNID id, const std::uint8_t* block, int length, long long sends);
    // Has the first receive callback of every connection switch on its own discard
    // (HP_Agent_SetConnectionDiscard); set before the connections are made.
    void DiscardAfterFirstReceive() { discardAfterFirstReceive_.store(true); }
    // Destroy_HP_TcpAgent, noting whether any callback was still running when it returned.
    void Destroy();
    HP_Agent handle() const { return agent_; }

    std::map<HP_CONNID, ConnectionRecord> Connections();
    long long ReceivedBytes();
    int Callbacks();
    long long Sends();
    std::set<std::thread::id> CallbackThreads();
    int LateCallbacks() const { return lateCallbacks_.load(); }

private:
    static int TERN_CALL OnReceive(HP_Agent sender, HP_CONNID id, const std::uint8_t* data, int length);
    static int TERN_CALL OnSend(HP_Agent sender, HP_CONNID id, const std::uint8_t* data, int length);
    static int TERN_CALL OnClose(HP_Agent sender, HP_CONNID id, int operation, int error);
    // HP_Agent_Send (HP_Agent_SendZeros for null data), noting on this thread that a send is under
    // way, so that a send callback run from inside it is reported.
    static HP_BOOL SendNoted(HP_Agent agent, HP_CONNID id, const std::uint8_t* data, int length);
    static TestAgent* Find(HP_Agent sender);
    ConnectionRecord& Record(HP_CONNID id);  // with mutex_ held
    void Enter();
    void Leave() { running_.fetch_sub(1); }

    HP_TcpAgentListener listener_ = nullptr;
    HP_Agent agent_ = nullptr;
    std::atomic<bool> stopped_{false};
    std::atomic<int> running_{0};
    std::atomic<int> lateCallbacks_{0};
    std::atomic<bool> discardAfterFirstReceive_{false};

    std::mutex mutex_;
    std::map<HP_CONNID, ConnectionRecord> connections_;
    std::set<std::thread::id> threads_;
    int callbacks_ = 0;
    // The block of the chains StartChain starts.
    const std::uint8_t* chainBlock_ = nullptr;
    int chainLength_ = 0;
};

// Starts server (its chains stream at once) and agent, connects the agent to it and sends the
// 4-byte start, and waits until the first bytes arrive: the connection's id at each end.
::testing::AssertionResult StartStreamingPair(TestServer& server, TestAgent& agent, HP_CONNID* serverId,
                                              HP_CONNID* agentId);

}  // namespace componenttest

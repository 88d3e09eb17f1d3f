/*
 * Runs a server and an agent whose static callbacks find their test object through the component's
 * user data and write what they see into per-connection records. A callback enters, updates its
 * record under mutex_, releases the lock, possibly sends again or acts on its server, and leaves.
 * A chain of sends lives in sendsLeft: one send is taken from it under the lock before it is made,
 * and its send callback starts the next. Tests poll copies and sums of these records with
 * WaitUntil. The running count and the stopped flag show callbacks that overlap or outlast the
 * shutdown.
 */
#include "tests/component/component_fixture.h"

#include <chrono>

#include "tests/support/test_net.h"

namespace componenttest {

// The address matters as much as the zeros, since the send callbacks compare pointers and not
// contents. The extern declaration in the header gives this const array external linkage, so every
// file sees the same address.
const std::uint8_t kZeroBlock[kBlockLength] = {};

// Port 0 leaves the choice to the system, so the real port has to be read back from the listening
// server.
std::uint16_t StartServerOnAnyPort(HP_Server server, const char* bindAddress) {
    if (!HP_Server_Start(server, bindAddress, 0)) return 0;
    char address[64];
    int length = sizeof address;
    std::uint16_t port = 0;
    return HP_Server_GetListenAddress(server, address, &length, &port) ? port : 0;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // The condition may have come true during the last sleep, so it gets one more check before
        // the wait counts as failed.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool WaitUntilSendsSettle(TestServer& server) {
    // No count can equal -1, so the first check never settles. Counts of 0, 40, 64, 64 settle at
    // the fourth check; a server that has sent nothing never settles and runs into WaitUntil's
    // timeout.
    long long sends = -1;
    return WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long long now = server.Sends();
        const bool settled = now > 0 && now == sends;
        sends = now;
        return settled;
    });
}

// The record is changed without locking here, so the caller must hold the mutex that guards it.
void NoteCallbackThread(HP_CONNID id, ConnectionRecord& record) {
    const std::thread::id self = std::this_thread::get_id();
    // A default-constructed id stands for no thread and so marks a record that has had no callback
    // yet.
    if (record.thread == std::thread::id()) {
        // The first thread stays the reference. onTwoThreads limits the failure to one per
        // connection, however many callbacks follow on other threads.
        record.thread = self;
    } else if (record.thread != self && !record.onTwoThreads) {
        record.onTwoThreads = true;
        ADD_FAILURE() << "the callbacks of connection " << id << " ran on two threads";
    }
}

TestServer::TestServer(ServerBehaviour behaviour) : behaviour_(behaviour) {
    testnet::Startup();
    listener_ = Create_HP_TcpServerListener();
    server_ = Create_HP_TcpServer(listener_);
    // The callbacks are static functions and get only the server handle; this pointer is how Find
    // leads them back to the object.
    HP_Server_SetUserData(server_, this);
    HP_Set_FN_Server_OnAccept(listener_, &TestServer::OnAccept);
    HP_Set_FN_Server_OnClose(listener_, &TestServer::OnClose);
    HP_Set_FN_Server_OnReceive(listener_, &TestServer::OnReceive);
    HP_Set_FN_Server_OnSend(listener_, &TestServer::OnSend);
    HP_Server_SetSendPolicy(server_, TERN_SP_DIRECT);
    HP_Server_SetWorkerThreadCount(server_, behaviour_.threads);
}

TestServer::~TestServer() {
    // A receive callback with kDestroy may have destroyed the server already, and it must not be
    // destroyed twice. The listener was handed to the server, so it goes last.
    if (!destroyed_.load()) Destroy_HP_TcpServer(server_);
    Destroy_HP_TcpServerListener(listener_);
}

std::uint16_t TestServer::Start(const char* bindAddress) {
    // Cleared before the server starts, because callbacks of a restarted server could otherwise
    // run while the flag is still set and count as late.
    stopped_.store(false);
    return StartServerOnAnyPort(server_, bindAddress);
}

HP_BOOL TestServer::Stop() {
    HP_BOOL result = HP_Server_Stop(server_);
    // Read right after the component's stop returns: a count above zero means a callback had not
    // yet left.
    if (running_.load() != 0) lateCallbacks_.fetch_add(1);
    stopped_.store(true);
    return result;
}

void TestServer::Enter() {
    running_.fetch_add(1);
    if (stopped_.load()) lateCallbacks_.fetch_add(1);
}

ConnectionRecord& TestServer::Record(HP_CONNID id) {
    ConnectionRecord& record = connections_[id];
    // Tested before OnClose raises closes, so the first close does not mark itself, while a second
    // close or any later event does.
    if (record.closes > 0) record.callbackAfterClose = true;
    NoteCallbackThread(id, record);
    threads_.insert(std::this_thread::get_id());
    return record;
}

TestServer* TestServer::Find(HP_Server sender) { return static_cast<TestServer*>(HP_Server_GetUserData(sender)); }

int TERN_CALL TestServer::OnAccept(HP_Server sender, HP_CONNID id, HP_SOCKET) {
    TestServer* self = Find(sender);
    if (self == nullptr) return TERN_HR_OK;
    self->Enter();
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ConnectionRecord& record = self->Record(id);
        ++record.accepts;
        // The connection's whole budget of sends, shared by all its chains, is set here before its
        // receives draw on it.
        record.sendsLeft = self->behaviour_.sendsPerConnection;
    }
    self->Leave();
    return self->behaviour_.acceptResult;
}

int TERN_CALL TestServer::OnReceive(HP_Server sender, HP_CONNID id, const std::uint8_t*, int length) {
    TestServer* self = Find(sender);
    if (self == nullptr) return TERN_HR_OK;
    self->Enter();
    int chains = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ConnectionRecord& record = self->Record(id);
        ++record.receives;
        record.receivedBytes += length;
        if (self->behaviour_.discardAfterFirstReceive && record.receives == 1 &&
            !HP_Server_SetConnectionDiscard(sender, id, 1)) {
            ADD_FAILURE() << "the open connection " << id << " refused its discard";
        }
        // Each chain takes its first send from the budget here. With 3 chains per receive and 2
        // sends left, two chains start and sendsLeft ends at 0; a negative budget is never
        // lowered, so all three start.
        for (int i = 0; i < self->behaviour_.chainsPerReceive && record.sendsLeft != 0; ++i) {
            if (record.sendsLeft > 0) --record.sendsLeft;
            ++chains;
        }
    }
    // Sent after the lock is released, because OnSend takes the same non-recursive mutex_ and must
    // not have to wait for this callback.
    for (int i = 0; i < chains; ++i) self->SendBlock(sender, id);
    switch (self->behaviour_.onReceive) {
        case ServerBehaviour::Also::kNothing:
            break;
        case ServerBehaviour::Also::kStop:
            // Calls the component directly: TestServer::Stop would find this very callback in
            // running_ and count it as late.
            HP_Server_Stop(sender);
            break;
        case ServerBehaviour::Also::kDestroy:
            // Set before the handle goes, so that the destructor leaves it alone. The test object
            // itself lives on, which is why Leave and behaviour_ can still be used below.
            self->destroyed_.store(true);
            Destroy_HP_TcpServer(sender);
            break;
        case ServerBehaviour::Also::kDisconnect:
            HP_Server_Disconnect(sender, id, 0);
            break;
    }
    self->Leave();
    return self->behaviour_.receiveResult;
}

int TERN_CALL TestServer::OnSend(HP_Server sender, HP_CONNID id, const std::uint8_t* data, int length) {
    TestServer* self = Find(sender);
    if (self == nullptr) return TERN_HR_OK;
    self->Enter();
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ConnectionRecord& record = self->Record(id);
        ++record.sends;
        record.sentBytes += length;
        const std::uint8_t* const sent = self->behaviour_.zeros ? nullptr : self->behaviour_.block;
        if (data != sent || length != self->behaviour_.blockLength) record.foreignBlock = true;
        // With 2 chains and a budget of 5, the receive starts 2 sends and leaves 3; three
        // callbacks each start one more, and the last two find 0 and end their chains, 5 sends in
        // all.
        if (record.sendsLeft != 0) {
            if (record.sendsLeft > 0) --record.sendsLeft;
            more = true;
        }
    }
    if (more) self->SendBlock(sender, id);
    self->Leave();
    return TERN_HR_OK;
}

HP_BOOL TestServer::SendBlock(HP_Server sender, HP_CONNID id) const {
    if (behaviour_.zeros) return HP_Server_SendZeros(sender, id, behaviour_.blockLength);
    return HP_Server_Send(sender, id, behaviour_.block, behaviour_.blockLength);
}

int TERN_CALL TestServer::OnClose(HP_Server sender, HP_CONNID id, int operation, int error) {
    TestServer* self = Find(sender);
    if (self == nullptr) return TERN_HR_OK;
    self->Enter();
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ConnectionRecord& record = self->Record(id);
        ++record.closes;
        record.closeOperation = operation;
        record.closeError = error;
    }
    // A slow close callback widens the window in which a premature return of Stop would show.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Leaving after the sleep keeps running_ above zero throughout it, which is what Stop looks
    // at.
    self->Leave();
    return TERN_HR_OK;
}

// Returns a copy made under the lock, so a test can read it while callbacks go on changing the
// original.
std::map<HP_CONNID, ConnectionRecord> TestServer::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// Sums accept events over records that are never erased, so closed connections still count.
int TestServer::Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& entry : connections_) count += entry.second.accepts;
    return count;
}

int TestServer::Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& entry : connections_) count += entry.second.closes;
    return count;
}

long long TestServer::Sends() {
    std::lock_guard<std::mutex> lock(mutex_);
    long long count = 0;
    for (const auto& entry : connections_) count += entry.second.sends;
    return count;
}

std::set<std::thread::id> TestServer::CallbackThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

::testing::AssertionResult StartWithOneClient(TestServer& server, testnet::Socket* client, HP_CONNID* id) {
    *client = testnet::kNoSocket;
    std::uint16_t port = server.Start();
    if (port == 0) return ::testing::AssertionFailure() << "the server did not start";
    testnet::Socket connected = testnet::Connect(port);
    if (connected == testnet::kNoSocket) return ::testing::AssertionFailure() << "no connection to port " << port;
    // Expects a server that has accepted nothing before: an earlier accept would take the count
    // past 1 and the wait would time out.
    if (!WaitUntil([&] { return server.Accepted() == 1; })) {
        testnet::Close(connected);
        return ::testing::AssertionFailure() << "the server did not accept the connection";
    }
    *client = connected;
    *id = server.Connections().begin()->first;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartStreamingPair(TestServer& server, TestAgent& agent, HP_CONNID* serverId,
                                              HP_CONNID* agentId) {
    const std::uint16_t port = server.Start();
    if (port == 0) return ::testing::AssertionFailure() << "the server did not start";
    if (!agent.Start()) return ::testing::AssertionFailure() << "the agent did not start";
    *agentId = agent.Connect("127.0.0.1", port);
    if (*agentId == 0) return ::testing::AssertionFailure() << "the agent did not connect to port " << port;
    // The content is irrelevant; the server's receive callback starts its chains on any data. A
    // behaviour without chains or without a send budget sends nothing back, and the wait below
    // fails.
    if (!agent.Send(*agentId, kZeroBlock, 4)) return ::testing::AssertionFailure() << "the start was not sent";
    if (!WaitUntil([&] { return agent.ReceivedBytes() > 0; }))
        return ::testing::AssertionFailure() << "nothing arrived";
    *serverId = server.Connections().begin()->first;
    return ::testing::AssertionSuccess();
}

TestAgent::TestAgent(std::uint32_t threads, bool discard) {
    testnet::Startup();
    listener_ = Create_HP_TcpAgentListener();
    agent_ = Create_HP_TcpAgent(listener_);
    HP_Agent_SetUserData(agent_, this);
    HP_Agent_SetWorkerThreadCount(agent_, threads);
    // No connect callback is registered below, so a record first appears with a receive, send or
    // close, or through StartChain.
    HP_Agent_SetDiscardReceived(agent_, discard ? 1 : 0);
    HP_Set_FN_Agent_OnReceive(listener_, &TestAgent::OnReceive);
    HP_Set_FN_Agent_OnSend(listener_, &TestAgent::OnSend);
    HP_Set_FN_Agent_OnClose(listener_, &TestAgent::OnClose);
}

TestAgent::~TestAgent() {
    // Does nothing if the test has already called Destroy.
    Destroy();
    Destroy_HP_TcpAgentListener(listener_);
}

HP_BOOL TestAgent::Start(const char* bindAddress) { return HP_Agent_Start(agent_, bindAddress, 0); }

HP_CONNID TestAgent::Connect(const char* host, std::uint16_t port) {
    HP_CONNID id = 0;
    return HP_Agent_Connect(agent_, host, port, &id) ? id : 0;
}

HP_BOOL TestAgent::Send(HP_CONNID id, const void* data, int length) {
    return SendNoted(agent_, id, static_cast<const std::uint8_t*>(data), length);
}

namespace {
// One flag per thread, so a send under way on the test's thread does not make a callback running
// on a worker look nested.
thread_local bool insideAgentSend = false;
}  // namespace

HP_BOOL TestAgent::SendNoted(HP_Agent agent, HP_CONNID id, const std::uint8_t* data, int length) {
    insideAgentSend = true;
    const HP_BOOL taken = data != nullptr ? HP_Agent_Send(agent, id, data, length) : HP_Agent_SendZeros(agent, id, length);
    insideAgentSend = false;
    return taken;
}

// The block and length are kept once per agent, so a second chain with another block would also
// change what running chains send and expect. sends must be at least 1, as the first send is made
// regardless.
HP_BOOL TestAgent::StartChain(HP_CONNID id, const std::uint8_t* block, int length, long long sends) {
    {
        // All of this is stored before the first send, whose callback may run on the worker before
        // SendNoted returns. For 6 sends sendsLeft starts at 5: five callbacks each send one more
        // and the sixth finds 0.
        std::lock_guard<std::mutex> lock(mutex_);
        chainBlock_ = block;
        chainLength_ = length;
        // Not through Record: the test's thread is none of the callbacks'.
        connections_[id].sendsLeft = sends - 1;
    }
    return SendNoted(agent_, id, block, length);
}

void TestAgent::Destroy() {
    // stopped_ doubles as the mark that agent_ is gone, which makes a second call harmless. The
    // records stay readable afterwards.
    if (stopped_.load()) return;
    Destroy_HP_TcpAgent(agent_);
    if (running_.load() != 0) lateCallbacks_.fetch_add(1);
    stopped_.store(true);
}

void TestAgent::Enter() {
    running_.fetch_add(1);
    if (stopped_.load()) lateCallbacks_.fetch_add(1);
}

ConnectionRecord& TestAgent::Record(HP_CONNID id) {
    ConnectionRecord& record = connections_[id];
    if (record.closes > 0) record.callbackAfterClose = true;
    NoteCallbackThread(id, record);
    threads_.insert(std::this_thread::get_id());
    return record;
}

TestAgent* TestAgent::Find(HP_Agent sender) { return static_cast<TestAgent*>(HP_Agent_GetUserData(sender)); }

int TERN_CALL TestAgent::OnReceive(HP_Agent sender, HP_CONNID id, const std::uint8_t*, int length) {
    TestAgent* self = Find(sender);
    if (self == nullptr) return TERN_HR_OK;
    self->Enter();
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ConnectionRecord& record = self->Record(id);
        ++record.receives;
        record.receivedBytes += length;
        ++self->callbacks_;
        if (self->discardAfterFirstReceive_.load() && record.receives == 1 &&
            !HP_Agent_SetConnectionDiscard(sender, id, 1)) {
            ADD_FAILURE() << "the open connection " << id << " refused its discard";
        }
    }
    self->Leave();
    return TERN_HR_OK;
}

int TERN_CALL TestAgent::OnSend(HP_Agent sender, HP_CONNID id, const std::uint8_t* data, int length) {
    TestAgent* self = Find(sender);
    if (self == nullptr) return TERN_HR_OK;
    self->Enter();
    // The flag can be set here only if this callback runs on a thread that is still within
    // SendNoted's call.
    if (insideAgentSend) ADD_FAILURE() << "a send callback of connection " << id << " ran inside HP_Agent_Send";
    bool more = false;
    const std::uint8_t* block = nullptr;
    int blockLength = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ConnectionRecord& record = self->Record(id);
        ++record.sends;
        record.sentBytes += length;
        ++self->callbacks_;
        block = self->chainBlock_;
        blockLength = self->chainLength_;
        // Compares with the chain's block, so foreignBlock tells something only about connections
        // whose sends all come from StartChain.
        if (data != block || length != blockLength) record.foreignBlock = true;
        // Unlike on the server, a negative count ends the chain here, so the agent has no endless
        // chains.
        if (record.sendsLeft > 0) {
            --record.sendsLeft;
            more = true;
        }
    }
    // Uses the copies taken under the lock, and sends without it because the next send callback
    // needs mutex_.
    if (more) SendNoted(sender, id, block, blockLength);
    self->Leave();
    return TERN_HR_OK;
}

int TERN_CALL TestAgent::OnClose(HP_Agent sender, HP_CONNID id, int operation, int error) {
    TestAgent* self = Find(sender);
    if (self == nullptr) return TERN_HR_OK;
    self->Enter();
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ConnectionRecord& record = self->Record(id);
        ++record.closes;
        record.closeOperation = operation;
        record.closeError = error;
        ++self->callbacks_;
    }
    self->Leave();
    return TERN_HR_OK;
}

std::map<HP_CONNID, ConnectionRecord> TestAgent::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

long long TestAgent::ReceivedBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    long long total = 0;
    for (const auto& entry : connections_) total += entry.second.receivedBytes;
    return total;
}

long long TestAgent::Sends() {
    std::lock_guard<std::mutex> lock(mutex_);
    long long count = 0;
    for (const auto& entry : connections_) count += entry.second.sends;
    return count;
}

// Counts receive, send and close callbacks together, over all connections.
int TestAgent::Callbacks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
}

std::set<std::thread::id> TestAgent::CallbackThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

}  // namespace componenttest

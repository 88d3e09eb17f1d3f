#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/test_net.h"

// A plain TCP client on 127.0.0.1 for the engine tests, over the shared loopback helpers: it sends
// exactly what a test tells it to and can read the stream on a thread of its own, counting every
// byte until the end of the stream.
class LoopbackPeer {
public:
    LoopbackPeer() = default;
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // From 127.0.0.1 unless localHost names another loopback address (host order).
    bool Connect(std::uint16_t port, bool noDelay = false, std::uint32_t localHost = testnet::kLoopbackHost);
    bool Send(const std::string& bytes);
    // True when nothing is waiting to be read right now (and the stream has not ended).
    bool NothingToRead();
    // Reads on a thread until the end of the stream, an error or StopReading.
    void StartReading();
    void StopReading();
    // Waits until the reader has counted at least `bytes`; false on timeout or end of stream.
    bool WaitForBytes(std::int64_t bytes, int timeoutMs);
    // Waits until the server has ended the stream and every byte before the end has been read.
    bool WaitForEndOfStream(int timeoutMs);
    void Close();

    std::int64_t BytesRead() const { return bytesRead.load(); }
    // The first bytes the reader read (at most kKeptBytes), for a test that checks what a
    // connection's first bytes were.
    std::string FirstBytes();
    // The local port of the connection, 0 when there is none: what the server sees as the peer's.
    std::uint16_t LocalPort() const;
    static constexpr std::size_t kKeptBytes = 64;
    bool StreamEnded() const { return streamEnded.load(); }

private:
    void ReadLoop();

    testnet::Socket socket = testnet::kNoSocket;
    std::thread reader;
    std::atomic<bool> stopReading{false};
    std::atomic<bool> streamEnded{false};
    std::atomic<std::int64_t> bytesRead{0};
    std::mutex firstMutex;
    std::string firstBytes;
};

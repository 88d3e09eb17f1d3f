/*
 * Drives one TCP connection for a test: the test's thread connects and sends, while an optional
 * reader thread drains the stream. The two meet in atomics for the byte count and the end of the
 * stream, which the waits poll, and in a mutex around the first bytes. Connect has to succeed
 * before StartReading, because the reader uses the socket unchecked.
 */
#include "tests/speedtest/loopback_peer.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

LoopbackPeer::~LoopbackPeer() { Close(); }

bool LoopbackPeer::Connect(std::uint16_t port, bool noDelay, std::uint32_t localHost) {
    socket = localHost == testnet::kLoopbackHost ? testnet::Connect(port) : testnet::Connect(port, localHost);
    if (socket == testnet::kNoSocket) return false;
    if (noDelay) testnet::SetNoDelay(socket);
    return true;
}

bool LoopbackPeer::Send(const std::string& bytes) {
    return socket != testnet::kNoSocket && testnet::SendAll(socket, bytes.data(), bytes.size());
}

bool LoopbackPeer::NothingToRead() {
    // The end of the stream and a reset both make the socket readable, so they count as something.
    return socket != testnet::kNoSocket && !testnet::WaitReadable(socket, 0);
}

void LoopbackPeer::StartReading() {
    // Cleared before the thread starts, or a reader started after StopReading would leave at once.
    // The previous reader must be joined by then, since assigning over a running std::thread
    // terminates the process.
    stopReading.store(false);
    reader = std::thread([this] { ReadLoop(); });
}

void LoopbackPeer::StopReading() {
    stopReading.store(true);
    if (reader.joinable()) reader.join();
}

void LoopbackPeer::ReadLoop() {
    std::vector<char> buffer(256 * 1024);
    while (!stopReading.load()) {
        // A short wait keeps StopReading prompt while nothing arrives.
        if (!testnet::WaitReadable(socket, 50)) continue;
        const long n = testnet::ReceiveSome(socket, buffer.data(), buffer.size());
        // An error ends the stream just as an orderly close does. The flag is set after the last
        // bytes were counted, so whoever sees it also sees the final count.
        if (n <= 0) {
            streamEnded.store(true);
            return;
        }
        {
            // Only the room left is filled: with 60 bytes kept, a read of 100 adds 4.
            std::lock_guard<std::mutex> lock(firstMutex);
            if (firstBytes.size() < kKeptBytes)
                firstBytes.append(buffer.data(), std::min(static_cast<std::size_t>(n), kKeptBytes - firstBytes.size()));
        }
        // Counted after the bytes are kept, so once WaitForBytes succeeds FirstBytes already holds
        // them, up to its limit.
        bytesRead.fetch_add(n);
    }
}

std::string LoopbackPeer::FirstBytes() {
    std::lock_guard<std::mutex> lock(firstMutex);
    return firstBytes;
}

std::uint16_t LoopbackPeer::LocalPort() const { return socket == testnet::kNoSocket ? 0 : testnet::LocalPort(socket); }

bool LoopbackPeer::WaitForBytes(std::int64_t bytes, int timeoutMs) {
    // The wait also ends with the stream, so the count is read again to tell enough bytes from an
    // early end.
    return WaitUntil([&] { return bytesRead.load() >= bytes || streamEnded.load(); }, timeoutMs) &&
           bytesRead.load() >= bytes;
}

bool LoopbackPeer::WaitForEndOfStream(int timeoutMs) {
    return WaitUntil([&] { return streamEnded.load(); }, timeoutMs);
}

void LoopbackPeer::Close() {
    // The reader is joined first, so it never waits on a closed socket. Resetting the handle lets
    // the destructor call Close again without closing twice.
    StopReading();
    if (socket != testnet::kNoSocket) testnet::Close(socket);
    socket = testnet::kNoSocket;
}

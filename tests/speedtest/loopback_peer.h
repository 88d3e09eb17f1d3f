#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// A plain TCP client on 127.0.0.1 for the engine tests: it sends exactly what a test tells it to
// and can read the stream on a thread of its own, counting every byte until the end of the stream.
class LoopbackPeer {
public:
    LoopbackPeer() = default;
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool Connect(std::uint16_t port, bool noDelay = false);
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
    bool StreamEnded() const { return streamEnded.load(); }

private:
    void ReadLoop();

    int fd = -1;
    std::thread reader;
    std::atomic<bool> stopReading{false};
    std::atomic<bool> streamEnded{false};
    std::atomic<std::int64_t> bytesRead{0};
};

// A port on 127.0.0.1 that was free a moment ago (bound, read and released), for a server to take.
// Another program may take it first, so callers retry with a new one when a start fails. 0 when
// no port could be bound.
std::uint16_t PickFreePort();

// A port on 127.0.0.1 where every connect is refused for as long as the object lives. Its socket
// is bound there without SO_REUSEADDR and never listens: no other socket can listen on the port
// meanwhile, and the system does not choose it as the local port of an outgoing connection, which
// could otherwise connect to itself. A port picked and released could be taken by either at once.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    // The port, 0 when no socket could be bound.
    std::uint16_t Port() const { return port; }

private:
    int fd = -1;
    std::uint16_t port = 0;
};

// Listens on 127.0.0.1 at a free port so that a server cannot listen there; closed on destruction.
class PortOccupant {
public:
    PortOccupant();
    ~PortOccupant();
    PortOccupant(const PortOccupant&) = delete;
    PortOccupant& operator=(const PortOccupant&) = delete;
    std::uint16_t Port() const { return port; }

private:
    int fd = -1;
    std::uint16_t port = 0;
};

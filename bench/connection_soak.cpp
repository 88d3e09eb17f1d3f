// A long run of clients joining and leaving one server of the component: a few hundred streaming
// at a time, each for a random lifetime, replaced as they go. Prints the server's resident memory
// and open descriptors at the start, the middle and the end, and checks the bytes of every client
// that ended cleanly: it half-closes, reads to the end of the stream, and must then hold what the
// server reported as sent on that connection, plus at most the one block that was on its way.
// Bounded in time; not part of the test command.
//
// Usage: connection_soak [--seconds S, default 600] [--clients LOW HIGH, default 200 400]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/posix/process_tools.h"
#include "socket/tern_socket.h"

namespace {

constexpr int kBlockLength = 4096;
const std::uint8_t kZeroBlock[kBlockLength] = {};

// One ended connection as one side saw it: the client's local port and its byte count.
struct Ended {
    std::uint16_t port;
    long long bytes;
};

// Server side. With one worker thread every callback runs on that thread, so these need no lock;
// main reads them only after Stop has returned.
struct ServerConnection {
    std::uint16_t port = 0;
    long long sent = 0;
};
std::unordered_map<HP_CONNID, ServerConnection> serverConnections;
std::vector<Ended> serverEnded;
std::atomic<int> openConnections{0};  // for the figures printed while the server runs

int TERN_CALL ServerAccept(HP_Server, HP_CONNID id, HP_SOCKET socket) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), &length);
    serverConnections[id].port = ntohs(peer.sin_port);
    openConnections.fetch_add(1);
    return TERN_HR_OK;
}

int TERN_CALL ServerReceive(HP_Server sender, HP_CONNID id, const std::uint8_t*, int) {
    HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
    return TERN_HR_OK;
}

int TERN_CALL ServerSend(HP_Server sender, HP_CONNID id, const std::uint8_t*, int length) {
    serverConnections[id].sent += length;
    HP_Server_Send(sender, id, kZeroBlock, kBlockLength);
    return TERN_HR_OK;
}

int TERN_CALL ServerClose(HP_Server, HP_CONNID id, int, int) {
    const auto found = serverConnections.find(id);
    if (found != serverConnections.end()) {
        serverEnded.push_back({found->second.port, found->second.sent});
        serverConnections.erase(found);
        openConnections.fetch_sub(1);
    }
    return TERN_HR_OK;
}

int OpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    int count = 0;
    while (readdir(directory) != nullptr) ++count;
    closedir(directory);
    return count - 3;
}

// Client side, in the child: plain non-blocking sockets on one epoll.
struct Client {
    int fd = -1;
    std::uint16_t port = 0;
    long long received = 0;
    double endAt = 0;
    bool ending = false;
};

bool OpenClient(std::uint16_t serverPort, Client* client) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(serverPort);
    const std::uint8_t start[4] = {1, 0, 0, 0};
    socklen_t length = sizeof address;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, start, sizeof start, MSG_NOSIGNAL) != sizeof start ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return false;
    }
    client->fd = fd;
    client->port = ntohs(address.sin_port);
    return true;
}

int RunClients(int portPipe, int resultPipe, double seconds, int low, int high) {
    std::uint16_t port = 0;
    if (read(portPipe, &port, sizeof port) != sizeof port || port == 0) return 1;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> lifetime(1.0, 20.0);
    std::uniform_int_distribution<int> population(low, high);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::map<int, Client> clients;
    std::vector<Ended> ended;
    std::vector<char> buffer(256 * 1024);
    const double start = bench::SecondsNow();
    const double end = start + seconds;
    int target = population(random);
    double nextTarget = start + 5;
    epoll_event events[256];
    for (;;) {
        const double now = bench::SecondsNow();
        if (now >= nextTarget) {
            target = population(random);
            nextTarget = now + 5;
        }
        int alive = 0;
        for (const auto& entry : clients) alive += entry.second.ending ? 0 : 1;
        for (; now < end && alive < target; ++alive) {
            Client client;
            if (!OpenClient(port, &client)) break;
            client.endAt = now + lifetime(random);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = client.fd;
            epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
            clients[client.fd] = client;
        }
        // A client whose time is up, or every client at the end, half-closes and reads on to the end.
        for (auto& entry : clients) {
            Client& client = entry.second;
            if (!client.ending && (now >= client.endAt || now >= end)) {
                shutdown(client.fd, SHUT_WR);
                client.ending = true;
            }
        }
        if (now >= end && clients.empty()) break;
        if (now >= end + 60) break;  // bounded even if a stream never ends
        const int ready = epoll_wait(epoll, events, 256, 100);
        for (int i = 0; i < ready; ++i) {
            const auto found = clients.find(events[i].data.fd);
            if (found == clients.end()) continue;
            Client& client = found->second;
            for (;;) {
                const ssize_t got = recv(client.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got > 0) {
                    client.received += got;
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
                // The end of the stream: clean when this client asked for it.
                if (got == 0 && client.ending) ended.push_back({client.port, client.received});
                epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
                close(client.fd);
                clients.erase(found);
                break;
            }
        }
    }
    for (const auto& entry : clients) close(entry.first);
    const std::size_t count = ended.size();
    if (write(resultPipe, &count, sizeof count) != sizeof count) return 1;
    const char* data = reinterpret_cast<const char*>(ended.data());
    std::size_t left = count * sizeof(Ended);
    while (left > 0) {
        const ssize_t written = write(resultPipe, data, left);
        if (written <= 0) return 1;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

std::vector<Ended> ReadResults(int resultPipe) {
    std::size_t count = 0;
    if (read(resultPipe, &count, sizeof count) != sizeof count) return {};
    std::vector<Ended> ended(count);
    char* data = reinterpret_cast<char*>(ended.data());
    std::size_t left = count * sizeof(Ended);
    while (left > 0) {
        const ssize_t got = read(resultPipe, data, left);
        if (got <= 0) return {};
        data += got;
        left -= static_cast<std::size_t>(got);
    }
    return ended;
}

void PrintState(const char* when, double seconds) {
    std::printf("%-7s %6.0f s   resident %7.1f MiB   open descriptors %6d   connections %d\n", when, seconds,
                bench::ResidentBytes() / (1024.0 * 1024.0), OpenDescriptors(), openConnections.load());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600;
    int low = 200;
    int high = 400;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--clients") == 0 && i + 2 < argc) {
            low = std::atoi(argv[++i]);
            high = std::atoi(argv[++i]);
        }
    }
    if (seconds <= 0 || low <= 0 || high < low) return 2;
    bench::RaiseDescriptorLimit(high + 256);

    int portPipe[2];
    int resultPipe[2];
    if (pipe(portPipe) != 0 || pipe(resultPipe) != 0) return 1;
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(portPipe[1]);
        close(resultPipe[0]);
        _exit(RunClients(portPipe[0], resultPipe[1], seconds, low, high));
    }
    close(portPipe[0]);
    close(resultPipe[1]);

    HP_TcpServerListener listener = Create_HP_TcpServerListener();
    HP_Server server = Create_HP_TcpServer(listener);
    HP_Set_FN_Server_OnAccept(listener, &ServerAccept);
    HP_Set_FN_Server_OnReceive(listener, &ServerReceive);
    HP_Set_FN_Server_OnSend(listener, &ServerSend);
    HP_Set_FN_Server_OnClose(listener, &ServerClose);
    HP_Server_SetWorkerThreadCount(server, 1);
    const std::uint16_t port = bench::StartOnAnyPort(server, "127.0.0.1");
    if (port == 0 || write(portPipe[1], &port, sizeof port) != sizeof port) return 1;
    close(portPipe[1]);

    std::printf("Connection soak: %.0f s, %d to %d clients streaming at a time, lifetimes 1 to 20 s\n", seconds, low,
                high);
    const double start = bench::SecondsNow();
    // The byte check below reads the worker's tables only after Stop.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    PrintState("start", bench::SecondsNow() - start);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2 - 10));
    PrintState("middle", bench::SecondsNow() - start);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2 - 1));
    PrintState("end", bench::SecondsNow() - start);

    const std::vector<Ended> clientEnded = ReadResults(resultPipe[0]);
    waitpid(child, nullptr, 0);
    HP_Server_Stop(server);
    PrintState("stopped", bench::SecondsNow() - start);

    // Match each clean client end with the server's close of the same port, in order (ports come
    // back over a long run).
    std::map<std::uint16_t, std::vector<long long>> sentByPort;
    for (const Ended& e : serverEnded) sentByPort[e.port].push_back(e.bytes);
    std::map<std::uint16_t, std::size_t> used;
    long long exact = 0;
    long long off = 0;
    long long unmatched = 0;
    long long total = 0;
    for (const Ended& e : clientEnded) {
        total += e.bytes;
        std::vector<long long>& sent = sentByPort[e.port];
        std::size_t& next = used[e.port];
        if (next >= sent.size()) {
            ++unmatched;
            continue;
        }
        const long long difference = e.bytes - sent[next++];
        if (difference >= 0 && difference < kBlockLength) {
            ++exact;
        } else {
            ++off;
            if (off <= 5)
                std::printf("  port %u: received %lld, server reported %lld\n", e.port, e.bytes, sent[next - 1]);
        }
    }
    std::printf("clients that ended cleanly %lld: bytes exact %lld, off %lld, without a server record %lld\n",
                static_cast<long long>(clientEnded.size()), exact, off, unmatched);
    std::printf("streamed %.1f GiB in all (%.2f Gbit/s on average)\n", total / (1024.0 * 1024.0 * 1024.0),
                bench::Gbits(total, bench::SecondsNow() - start));
    Destroy_HP_TcpServer(server);
    Destroy_HP_TcpServerListener(listener);
    return 0;
}

/*
 * TernSocket: the TCP component's flat C interface.
 *
 * This header is the whole contract between the component (socket/component/) and the programs
 * that load it at run time (socket/loader/). The programs never link the component: they bind
 * these entry points by their plain names. tern_socket_entry_points.h lists them once more for
 * everything that needs the whole set (the loader's table, the 32-bit export list).
 *
 * Conventions
 *  - On 32-bit Windows every entry point and every callback is __stdcall, and the entry points are
 *    exported undecorated (a .def file written from tern_socket_entry_points.h). Elsewhere
 *    TERN_CALL is empty.
 *  - Handles are opaque pointers. A connection id is pointer-sized and never 0, and no two open
 *    connections of one server or agent share one.
 *  - Texts are zero-terminated 8-bit texts. A result of 0 means failure.
 *  - Only the low 16 bits of a port are used.
 *  - A server and an agent keep the system's error number of their last call that failed
 *    (HP_Server_GetLastError, HP_Agent_GetLastError) and a pointer of the caller's, which every
 *    callback can read through its sender (HP_Server_GetUserData, HP_Agent_GetUserData).
 *
 * Threads and callbacks
 *  - Listeners (HP_TcpServerListener, HP_TcpAgentListener) are tables of callbacks, not listening
 *    sockets; servers and agents are made on a listener. Callbacks are set before the start. A
 *    callback that is not set behaves as one that returns TERN_HR_OK.
 *  - Callbacks run only on the component's own threads, never on a caller's thread. A server or an
 *    agent runs as many worker threads as its worker thread count (HP_Server_SetWorkerThreadCount,
 *    HP_Agent_SetWorkerThreadCount; one unless set), each with its own connections: a new
 *    connection goes to the worker that has the fewest, and every callback of one connection (its
 *    accept, receive, send and close callbacks) runs on that worker. With one worker thread every
 *    callback of the object runs on that one thread; with more, callbacks of different connections
 *    run at the same time, so whatever they share needs the caller's own locking.
 *  - Every connection that was accepted (or connected by an agent) gets exactly one close callback,
 *    and it is the last callback of that connection.
 *  - Send may be called from any thread, also from inside a callback. It never invokes a callback
 *    itself, so chains of sends started from send callbacks never recurse on the stack.
 *  - Stop and Destroy return only when no callback of that object runs any more, on any of its
 *    worker threads, and no callback of that object starts afterwards. Called from inside one of
 *    the object's own callbacks they cannot wait for that callback: they ask for the stop and
 *    return at once; every connection then closes (each with its close callback) as soon as the
 *    callback running on its worker has returned, and a later Stop, Start or Destroy from another
 *    thread waits for that end. A connection accepted while the stop comes, whose accept callback
 *    has not run yet, closes without any callback.
 *  - A callback that returns TERN_HR_ERROR closes its connection, which still gets its close
 *    callback; TERN_HR_IGNORE counts as TERN_HR_OK.
 *
 * Sending ("direct" policy): a send goes to the socket at once, one system call per block while the
 * socket takes it, with no allocation and no copy of the caller's data; the caller's buffer must stay
 * valid until the send callback for it has run (or the connection has closed). What the socket
 * refuses waits in the connection's queue until the socket is writable. The send callback reports
 * the block's full length once, when the whole block has been handed to the socket.
 *
 * Sending zeros (HP_Server_SendZeros, HP_Agent_SendZeros): a send of so many zero bytes with no
 * caller's buffer at all. On Linux the socket takes them by reference from one sealed memory file
 * of zeros that the component makes for the process at the first such send (sendfile), so the bytes
 * are never copied from the program's memory; where that file cannot be made or used, and on other
 * systems, they are copied from a static block of zeros. Either way such a send is one send as
 * HP_Server_Send's: it keeps its place in the connection's order, counts towards the same bound of
 * queued sends, and gets one send callback with its full length, whose data pointer is null (which
 * no other send's callback ever gets, as a send with null data is refused).
 */
#ifndef TERN_SOCKET_H
#define TERN_SOCKET_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TERN_CALL __stdcall
#else
#define TERN_CALL
#endif

#if defined(TERN_SOCKET_BUILDING)
#if defined(_WIN32)
#define TERN_API __declspec(dllexport)
#else
#define TERN_API __attribute__((visibility("default")))
#endif
#else
#define TERN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HP_TcpServerListener;
typedef void* HP_TcpAgentListener;
typedef void* HP_Server;
typedef void* HP_Agent;
typedef uintptr_t HP_CONNID;
typedef uintptr_t HP_SOCKET;
typedef int HP_BOOL;

/* What a callback tells the component; every callback of the programs returns TERN_HR_OK. */
enum { TERN_HR_OK = 0, TERN_HR_IGNORE = 1, TERN_HR_ERROR = 2 };

/* Send policies. Only the direct policy is implemented; other values are taken as direct. */
enum { TERN_SP_PACK = 0, TERN_SP_SAFE = 1, TERN_SP_DIRECT = 2 };

/* Operation codes passed to the close callbacks: what the connection was doing when it ended. An
 * orderly end by the peer and a close by Stop or Destroy give TERN_SO_CLOSE with error 0. */
enum {
    TERN_SO_UNKNOWN = 0,
    TERN_SO_ACCEPT = 1,
    TERN_SO_CONNECT = 2,
    TERN_SO_SEND = 3,
    TERN_SO_RECEIVE = 4,
    TERN_SO_CLOSE = 5
};

/* What the system tells of one connection's TCP state (HP_Server_GetTcpFigures,
 * HP_Agent_GetTcpFigures). Each figure has a bit in `present`; a figure whose bit is clear is not
 * told by this system (or this system's version) and its field is 0, which never stands for "none"
 * of it. Counters run from the connection's start; times are in microseconds, sizes in bytes. The
 * sending side's figures: retransmitted segments and bytes, the smoothed round-trip time, its
 * variation and its minimum, the congestion window, the peer's receive window, the maximum
 * segment size and the path MTU, the delivery rate, and how long the sender has been busy and,
 * of that, limited by the peer's receive window, by its own send buffer or by the congestion
 * window. The receiving side's: its own round-trip estimate and the out-of-order segments (or
 * bytes, where the system counts those) it has taken. `congestionControl` names the algorithm, 0
 * terminated, empty when unknown. `sendQueueBytes` is what the socket still holds to deliver, sent
 * and not yet acknowledged or not sent yet: 0 once the peer has every byte handed to it. */
enum {
    TERN_TCP_RETRANSMITTED_SEGMENTS = 1u << 0,
    TERN_TCP_RETRANSMITTED_BYTES = 1u << 1,
    TERN_TCP_RTT = 1u << 2,
    TERN_TCP_RTT_VARIATION = 1u << 3,
    TERN_TCP_MIN_RTT = 1u << 4,
    TERN_TCP_CONGESTION_WINDOW = 1u << 5,
    TERN_TCP_PEER_WINDOW = 1u << 6,
    TERN_TCP_MSS = 1u << 7,
    TERN_TCP_PATH_MTU = 1u << 8,
    TERN_TCP_DELIVERY_RATE = 1u << 9,
    TERN_TCP_BUSY_TIME = 1u << 10,
    TERN_TCP_RECEIVE_WINDOW_LIMITED = 1u << 11,
    TERN_TCP_SEND_BUFFER_LIMITED = 1u << 12,
    TERN_TCP_CONGESTION_LIMITED = 1u << 13,
    TERN_TCP_RECEIVE_RTT = 1u << 14,
    TERN_TCP_OUT_OF_ORDER_SEGMENTS = 1u << 15,
    TERN_TCP_OUT_OF_ORDER_BYTES = 1u << 16,
    TERN_TCP_SEND_QUEUE = 1u << 17
};
typedef struct TERN_TCP_FIGURES {
    uint32_t present;
    uint32_t rttUs;
    uint32_t rttVariationUs;
    uint32_t minRttUs;
    uint32_t congestionWindowBytes;
    uint32_t peerWindowBytes;
    uint32_t mssBytes;
    uint32_t pathMtuBytes;
    uint32_t receiveRttUs;
    uint32_t outOfOrderSegments;
    uint64_t outOfOrderBytes;
    uint64_t retransmittedSegments;
    uint64_t retransmittedBytes;
    uint64_t deliveryRateBytesPerSecond;
    uint64_t busyUs;
    uint64_t receiveWindowLimitedUs;
    uint64_t sendBufferLimitedUs;
    uint64_t congestionLimitedUs;
    char congestionControl[16];
    uint64_t sendQueueBytes;
} TERN_TCP_FIGURES;

/* Server callbacks; the sender is the server handle that Create_HP_TcpServer returned. */
typedef int(TERN_CALL* HP_FN_Server_OnAccept)(HP_Server sender, HP_CONNID connId, HP_SOCKET clientSocket);
typedef int(TERN_CALL* HP_FN_Server_OnReceive)(HP_Server sender, HP_CONNID connId, const uint8_t* data, int length);
/* data is the pointer that was passed to HP_Server_Send (null for HP_Server_SendZeros), length the
 * full length of that send. */
typedef int(TERN_CALL* HP_FN_Server_OnSend)(HP_Server sender, HP_CONNID connId, const uint8_t* data, int length);
/* errorCode is 0 for an orderly close, else the system's error number. */
typedef int(TERN_CALL* HP_FN_Server_OnClose)(HP_Server sender, HP_CONNID connId, int operation, int errorCode);

/* Agent callbacks; the sender is the agent handle that Create_HP_TcpAgent returned. */
typedef int(TERN_CALL* HP_FN_Agent_OnReceive)(HP_Agent sender, HP_CONNID connId, const uint8_t* data, int length);
/* As HP_FN_Server_OnSend: data is the pointer that was passed to HP_Agent_Send (null for
 * HP_Agent_SendZeros), length the full length of that send. */
typedef int(TERN_CALL* HP_FN_Agent_OnSend)(HP_Agent sender, HP_CONNID connId, const uint8_t* data, int length);
typedef int(TERN_CALL* HP_FN_Agent_OnClose)(HP_Agent sender, HP_CONNID connId, int operation, int errorCode);

/* Listeners. Destroying a null listener does nothing. A listener must outlive the objects made on it. */
TERN_API HP_TcpServerListener TERN_CALL Create_HP_TcpServerListener(void);
TERN_API HP_TcpAgentListener TERN_CALL Create_HP_TcpAgentListener(void);
TERN_API void TERN_CALL Destroy_HP_TcpServerListener(HP_TcpServerListener listener);
TERN_API void TERN_CALL Destroy_HP_TcpAgentListener(HP_TcpAgentListener listener);

TERN_API void TERN_CALL HP_Set_FN_Server_OnAccept(HP_TcpServerListener listener, HP_FN_Server_OnAccept fn);
TERN_API void TERN_CALL HP_Set_FN_Server_OnReceive(HP_TcpServerListener listener, HP_FN_Server_OnReceive fn);
TERN_API void TERN_CALL HP_Set_FN_Server_OnSend(HP_TcpServerListener listener, HP_FN_Server_OnSend fn);
TERN_API void TERN_CALL HP_Set_FN_Server_OnClose(HP_TcpServerListener listener, HP_FN_Server_OnClose fn);
TERN_API void TERN_CALL HP_Set_FN_Agent_OnReceive(HP_TcpAgentListener listener, HP_FN_Agent_OnReceive fn);
TERN_API void TERN_CALL HP_Set_FN_Agent_OnClose(HP_TcpAgentListener listener, HP_FN_Agent_OnClose fn);
/* The agent's send callback, reported as the server's (see "Sending" above): once per send, when
 * the whole block has been handed to the socket, on the connection's worker, never from inside
 * HP_Agent_Send. */
TERN_API void TERN_CALL HP_Set_FN_Agent_OnSend(HP_TcpAgentListener listener, HP_FN_Agent_OnSend fn);

/* Servers. Destroying a server stops it first; destroying a null server does nothing. */
TERN_API HP_Server TERN_CALL Create_HP_TcpServer(HP_TcpServerListener listener);
TERN_API void TERN_CALL Destroy_HP_TcpServer(HP_Server server);
/* Taken for the interface's sake: every policy sends as TERN_SP_DIRECT does, each send handed to
 * the socket in the order it was made, without packing sends together. */
TERN_API void TERN_CALL HP_Server_SetSendPolicy(HP_Server server, int policy);
/* Number of worker threads that serve the server's connections and run its callbacks (see "Threads
 * and callbacks" above): 0 is taken as 1, more than 64 as 64. The listening socket is served by the
 * first of them. It takes effect at the next start. */
TERN_API void TERN_CALL HP_Server_SetWorkerThreadCount(HP_Server server, uint32_t count);
/* Listens on bindAddress at the low 16 bits of port; 0 lets the system choose (which one:
 * HP_Server_GetListenAddress). The address is a
 * dotted IPv4 address ("0.0.0.0": every local IPv4 address) or an IPv6 address without brackets
 * ("::": every local address, IPv4 too where the system allows), which may name its interface
 * after a "%" ("fe80::1%eth0", "fe80::1%2"). Null or empty is "0.0.0.0".
 * Non-zero once listening. */
TERN_API HP_BOOL TERN_CALL HP_Server_Start(HP_Server server, const char* bindAddress, uint32_t port);
/* Non-zero when the send was taken (sent or queued); 0 for a closed or unknown connection or a
 * length that is not positive, and 0 while the connection already holds 1024 sends that are queued
 * or not yet reported (so that a peer that reads nothing cannot grow the queue without bound).
 * Never calls a callback. */
TERN_API HP_BOOL TERN_CALL HP_Server_Send(HP_Server server, HP_CONNID connId, const uint8_t* data, int length);
/* As HP_Server_Send, for length zero bytes that need no buffer of the caller's (see "Sending zeros"
 * above); its send callback gets null data and length. */
TERN_API HP_BOOL TERN_CALL HP_Server_SendZeros(HP_Server server, HP_CONNID connId, int length);
/* Stops listening and closes every connection (each gets its close callback). Returns when no
 * callback of this server runs any more. Non-zero when the server was started. */
TERN_API HP_BOOL TERN_CALL HP_Server_Stop(HP_Server server);

/* Agents. Destroying an agent stops it first (every connection closes with its close callback);
 * destroying a null agent does nothing. */
TERN_API HP_Agent TERN_CALL Create_HP_TcpAgent(HP_TcpAgentListener listener);
TERN_API void TERN_CALL Destroy_HP_TcpAgent(HP_Agent agent);
/* As HP_Server_SetWorkerThreadCount, for the agent's connections: each Connect gives its connection
 * to the worker that has the fewest. It takes effect at the next start. */
TERN_API void TERN_CALL HP_Agent_SetWorkerThreadCount(HP_Agent agent, uint32_t count);
/* With discard non-zero, the agent's receive callbacks only count what arrives: where the system can
 * drop received TCP data without copying it (Linux), the callback gets the length of what arrived
 * and a data pointer whose bytes are unspecified; elsewhere the bytes are copied and passed as
 * without it. For a reader that counts the stream and never looks at it, as a speed test's client.
 * Off unless set; may be set at any time, and holds from the next receive on. */
TERN_API void TERN_CALL HP_Agent_SetDiscardReceived(HP_Agent agent, HP_BOOL discard);
/* Starts the agent's workers. bindAddress is the local end of its connections and chooses their
 * family: a dotted IPv4 address ("0.0.0.0": any) connects to IPv4 addresses only, an IPv6 address
 * (with its interface as HP_Server_Start takes it) to IPv6 addresses only, and "::" to both, in
 * the order the host name resolves to. Null or empty is "0.0.0.0". HP_Agent_Connect returns only
 * once the connection is up or has failed, whatever asyncConnect says: the interface has no
 * callback that could report a connect that completes later. */
TERN_API HP_BOOL TERN_CALL HP_Agent_Start(HP_Agent agent, const char* bindAddress, HP_BOOL asyncConnect);
/* Connects to host (an address, an IPv6 one also in brackets, or a name) at the low 16 bits of
 * port, trying its addresses of the agent's families in the resolver's order. An IPv6 address may
 * name its interface after a "%", by name or by number ("fe80::1%eth0", "[fe80::1%2]"), as a
 * link-local address must. Each address has 250 ms to connect or fail before the next one is
 * tried beside it (a failure hands on at once); the first to connect is kept and the others are
 * closed without any callback, so an address that never answers delays the others by 250 ms
 * only. On success stores the new connection's id in *connId and returns non-zero; sending may
 * start at once. The whole connect gives up after a bounded time (20 s) when no address answers. */
TERN_API HP_BOOL TERN_CALL HP_Agent_Connect(HP_Agent agent, const char* host, uint32_t port, HP_CONNID* connId);
/* As HP_Server_Send. */
TERN_API HP_BOOL TERN_CALL HP_Agent_Send(HP_Agent agent, HP_CONNID connId, const uint8_t* data, int length);
/* As HP_Server_SendZeros. */
TERN_API HP_BOOL TERN_CALL HP_Agent_SendZeros(HP_Agent agent, HP_CONNID connId, int length);

/* Why calls failed, where a server listens, and the caller's own pointer. A null handle gives 0
 * (or null) and setting on it does nothing. */
/* The system's error number (errno; a Winsock error on Windows) of the last call on this server
 * that failed (Start, Send), 0 while none has failed. A failure that has no error number of the
 * system (the server runs already, a bind address that is no address) leaves the invalid-argument
 * error (EINVAL / WSAEINVAL). HP_Server_SetConnectionCongestion records its reason here too.
 * Readable from any thread. */
TERN_API int TERN_CALL HP_Server_GetLastError(HP_Server server);
/* As HP_Server_GetLastError, for the agent's Start, Connect and Send: a connect that failed keeps
 * the error of the last address tried (ECONNREFUSED, ETIMEDOUT when no address answered in time,
 * a host name that resolves to nothing gives EHOSTUNREACH / WSAHOST_NOT_FOUND). */
TERN_API int TERN_CALL HP_Agent_GetLastError(HP_Agent agent);
/* Where a started server listens: its local address as text (IPv6 without brackets and with its
 * interface number after a "%" when it has one) in address, which holds *addressLength bytes, and
 * the port in *port (the one the system chose when it was started on 0). On return *addressLength
 * is the length the text needs with its terminating zero; when that exceeds what address holds,
 * nothing is written to it and the result is 0. 0 also when the server does not listen. 64 bytes
 * always suffice. */
TERN_API HP_BOOL TERN_CALL HP_Server_GetListenAddress(HP_Server server, char* address, int* addressLength,
                                                      uint16_t* port);
/* The address and port of the peer of the server's open connection connId, as it was when the
 * connection was accepted, written as HP_Server_GetListenAddress writes the listening address
 * (an IPv4 client of a server on "::" shows as an IPv4-mapped address, "::ffff:127.0.0.1"). 0 for
 * a connection that is not open (closed, or not yet announced by the accept callback) or whose
 * peer the system could not tell. Any thread, also inside a callback. */
TERN_API HP_BOOL TERN_CALL HP_Server_GetRemoteAddress(HP_Server server, HP_CONNID connId, char* address,
                                                      int* addressLength, uint16_t* port);
/* Closes the server's open connection connId: any thread, also inside a callback (its own
 * connection's included). It returns at once; the connection then closes on its worker as soon as
 * the callback running there has returned, and gets its close callback once, with TERN_SO_CLOSE and
 * error 0 (unless it was already failing, whose cause is then reported). No send is taken any
 * more; sends not yet handed to the socket are dropped and get no send callback, while what the
 * socket has taken still reaches the peer before the orderly end. force is taken for the
 * interface's sake and changes nothing. Non-zero when the connection was open; 0 for an unknown
 * or already closed one, and while the server does not run. */
TERN_API HP_BOOL TERN_CALL HP_Server_Disconnect(HP_Server server, HP_CONNID connId, HP_BOOL force);
/* As HP_Server_Disconnect, for the agent's open connection connId; 0 also while the agent does not
 * run. */
TERN_API HP_BOOL TERN_CALL HP_Agent_Disconnect(HP_Agent agent, HP_CONNID connId, HP_BOOL force);
/* Discard for one connection: with discard non-zero, the receive callbacks of the server's open
 * connection connId only count what arrives, as HP_Agent_SetDiscardReceived has an agent's do
 * (where the system can, the data pointer's bytes are unspecified); 0 turns it off again. It holds
 * from the connection's next receive on, also when set from inside that connection's own receive
 * callback. Off unless set. Any thread, also inside a callback. Non-zero when the connection is
 * open; 0 for an unknown or already closed one (or one being disconnected), and while the server
 * does not run. */
TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionDiscard(HP_Server server, HP_CONNID connId, HP_BOOL discard);
/* As HP_Server_SetConnectionDiscard, for the agent's open connection connId. A connection of the
 * agent discards when either this or HP_Agent_SetDiscardReceived is set. */
TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionDiscard(HP_Agent agent, HP_CONNID connId, HP_BOOL discard);
/* The TCP figures of the server's open connection connId, read from its socket now, into *figures
 * (every field written). Any thread, also inside a callback; about a microsecond's system call,
 * meant for once a second per connection. 0 for an unknown or closed connection, while the server
 * does not run, and where the system tells nothing of the socket (*figures is then all 0). */
TERN_API HP_BOOL TERN_CALL HP_Server_GetTcpFigures(HP_Server server, HP_CONNID connId, TERN_TCP_FIGURES* figures);
/* As HP_Server_GetTcpFigures, for the agent's open connection connId. */
TERN_API HP_BOOL TERN_CALL HP_Agent_GetTcpFigures(HP_Agent agent, HP_CONNID connId, TERN_TCP_FIGURES* figures);
/* Chooses the congestion control of the server's open connection connId by name (0 terminated, 1
 * to 15 characters: "reno", "cubic", "bbr" on Linux): the connection's sender uses it from then on.
 * Any thread, also inside a callback. Non-zero when the system took it. 0 for an unknown or closed
 * connection and while the server does not run; 0 with the reason in HP_Server_GetLastError for a
 * name of no such length (EINVAL / WSAEINVAL) and when the system refused it (ENOENT for an
 * algorithm it does not have, EPERM for one this process may not choose; WSAEOPNOTSUPP on Windows,
 * which lets no program choose one per connection). */
TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionCongestion(HP_Server server, HP_CONNID connId, const char* name);
/* As HP_Server_SetConnectionCongestion, for the agent's open connection connId (its reason in
 * HP_Agent_GetLastError). */
TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionCongestion(HP_Agent agent, HP_CONNID connId, const char* name);
/* With noDelay non-zero, the server's open connection connId hands each send's segments to the
 * network at once rather than holding a small one back while earlier data is unacknowledged
 * (TCP_NODELAY): for a connection of small messages whose every delay counts, such as probes of
 * the round trip; 0 turns it off again. Off unless set. Any thread, also inside a callback.
 * Non-zero when it holds; 0 for an unknown or closed connection, while the server does not run, and
 * when the system refused it (its error in HP_Server_GetLastError). */
TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionNoDelay(HP_Server server, HP_CONNID connId, HP_BOOL noDelay);
/* As HP_Server_SetConnectionNoDelay, for the agent's open connection connId. */
TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionNoDelay(HP_Agent agent, HP_CONNID connId, HP_BOOL noDelay);
/* A pointer the component keeps for the caller and never uses; null until set. */
TERN_API void TERN_CALL HP_Server_SetUserData(HP_Server server, void* data);
TERN_API void* TERN_CALL HP_Server_GetUserData(HP_Server server);
TERN_API void TERN_CALL HP_Agent_SetUserData(HP_Agent agent, void* data);
TERN_API void* TERN_CALL HP_Agent_GetUserData(HP_Agent agent);

#ifdef __cplusplus
}
#endif

#endif /* TERN_SOCKET_H */

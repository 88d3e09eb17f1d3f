/*
 * A stand-in for the component in the loader's tests: every entry point records its name and
 * arguments and returns a value of its own, so a test can tell that a forwarding function reached
 * the right entry point with the right arguments. FIXTURE_TAG names the variant in the record;
 * FIXTURE_WITHOUT_LAST leaves out the last entry point of the table, as a component of an older
 * version lacks the newer ones.
 */
#include <stdio.h>

#define TERN_SOCKET_BUILDING
#include "socket/tern_socket.h"

#ifndef FIXTURE_TAG
/* A build may define the tag itself, but it has to be a string literal: RECORD joins it to the
   format text at compile time, so a percent sign in it would be read as a conversion. */
#define FIXTURE_TAG "fixture"
#endif

/* One buffer serves every entry point, so each call replaces the record of the one before.
   fixture_last_call hands out this same buffer, not a copy, so a caller that wants to keep a
   record must copy it before the next call. Until the first call it is an empty string, being
   static. Nothing locks it. */
static char lastCall[256];

/* The first argument must be a string literal, since it is pasted after the tag and the colon.
   With the default tag, stopping server 102 records "fixture:HP_Server_Stop(102)". snprintf cuts a
   longer record to 255 characters and still ends it with a zero. */
#define RECORD(...) snprintf(lastCall, sizeof lastCall, FIXTURE_TAG ":" __VA_ARGS__)
/* Makes a pointer out of a small number. It is a token to compare, not an address, and must not be
   dereferenced. */
#define HANDLE(value) ((void*)(uintptr_t)(value))
/* Takes pointers and integer connection ids alike. The final cast gives the width %llu expects
   whether pointers have 32 or 64 bits; a null handle is recorded as 0. */
#define NUMBER(value) ((unsigned long long)(uintptr_t)(value))

/* The record of the latest call into this library. */
TERN_API const char* fixture_last_call(void) { return lastCall; }

/* Up to 129, a returned number is 100 plus the function's place in this file, with void functions
   counted although they return nothing: this is the first, hence 101. From
   HP_Server_GetRemoteAddress on, the numbers run two behind the place. What matters is that no two
   functions return the same one. */
TERN_API HP_TcpServerListener TERN_CALL Create_HP_TcpServerListener(void) {
    RECORD("Create_HP_TcpServerListener()");
    return HANDLE(101);
}

TERN_API HP_Server TERN_CALL Create_HP_TcpServer(HP_TcpServerListener listener) {
    RECORD("Create_HP_TcpServer(%llu)", NUMBER(listener));
    return HANDLE(102);
}

TERN_API void TERN_CALL HP_Set_FN_Server_OnAccept(HP_TcpServerListener listener, HP_FN_Server_OnAccept fn) {
    /* The callback is recorded only as 1 for given or 0 for null, because its address would differ
       from run to run. It is neither kept nor called. */
    RECORD("HP_Set_FN_Server_OnAccept(%llu,%d)", NUMBER(listener), fn != NULL);
}

TERN_API void TERN_CALL HP_Set_FN_Server_OnReceive(HP_TcpServerListener listener, HP_FN_Server_OnReceive fn) {
    RECORD("HP_Set_FN_Server_OnReceive(%llu,%d)", NUMBER(listener), fn != NULL);
}

TERN_API void TERN_CALL HP_Set_FN_Server_OnClose(HP_TcpServerListener listener, HP_FN_Server_OnClose fn) {
    RECORD("HP_Set_FN_Server_OnClose(%llu,%d)", NUMBER(listener), fn != NULL);
}

TERN_API HP_Agent TERN_CALL Create_HP_TcpAgent(HP_TcpAgentListener listener) {
    RECORD("Create_HP_TcpAgent(%llu)", NUMBER(listener));
    return HANDLE(106);
}

TERN_API void TERN_CALL HP_Set_FN_Agent_OnReceive(HP_TcpAgentListener listener, HP_FN_Agent_OnReceive fn) {
    RECORD("HP_Set_FN_Agent_OnReceive(%llu,%d)", NUMBER(listener), fn != NULL);
}

TERN_API void TERN_CALL HP_Set_FN_Agent_OnClose(HP_TcpAgentListener listener, HP_FN_Agent_OnClose fn) {
    RECORD("HP_Set_FN_Agent_OnClose(%llu,%d)", NUMBER(listener), fn != NULL);
}

TERN_API HP_BOOL TERN_CALL HP_Agent_Start(HP_Agent agent, const char* bindAddress, HP_BOOL asyncConnect) {
    /* The address is printed with %s, so it must be a terminated string and not null. */
    RECORD("HP_Agent_Start(%llu,%s,%d)", NUMBER(agent), bindAddress, asyncConnect);
    /* Being neither 0 nor 1, the result also shows whether a forwarding function passes the value
       through or reduces it to true or false. */
    return 109;
}

TERN_API void TERN_CALL HP_Server_SetWorkerThreadCount(HP_Server server, uint32_t count) {
    RECORD("HP_Server_SetWorkerThreadCount(%llu,%u)", NUMBER(server), (unsigned)count);
}

TERN_API HP_BOOL TERN_CALL HP_Server_Start(HP_Server server, const char* bindAddress, uint32_t port) {
    RECORD("HP_Server_Start(%llu,%s,%u)", NUMBER(server), bindAddress, (unsigned)port);
    return 111;
}

TERN_API HP_TcpAgentListener TERN_CALL Create_HP_TcpAgentListener(void) {
    RECORD("Create_HP_TcpAgentListener()");
    return HANDLE(112);
}

TERN_API HP_BOOL TERN_CALL HP_Server_Send(HP_Server server, HP_CONNID connId, const uint8_t* data, int length) {
    /* Only the first byte of the data goes into the record, as a number, and it is read whatever
       the length, so data must point to at least one byte. Server 102, connection 5 and the bytes
       7 and 8 give "(102,5,7,2)". */
    RECORD("HP_Server_Send(%llu,%llu,%d,%d)", NUMBER(server), NUMBER(connId), data[0], length);
    return 113;
}

TERN_API HP_BOOL TERN_CALL HP_Agent_Connect(HP_Agent agent, const char* host, uint32_t port, HP_CONNID* connId) {
    /* The connection id is an output, so it is left out of the record; a test sees it through the
       77 stored in the caller's variable, which must exist. */
    RECORD("HP_Agent_Connect(%llu,%s,%u)", NUMBER(agent), host, (unsigned)port);
    *connId = 77;
    return 114;
}

TERN_API HP_BOOL TERN_CALL HP_Agent_Send(HP_Agent agent, HP_CONNID connId, const uint8_t* data, int length) {
    RECORD("HP_Agent_Send(%llu,%llu,%d,%d)", NUMBER(agent), NUMBER(connId), data[0], length);
    return 115;
}

TERN_API void TERN_CALL HP_Server_SetSendPolicy(HP_Server server, int policy) {
    RECORD("HP_Server_SetSendPolicy(%llu,%d)", NUMBER(server), policy);
}

TERN_API HP_BOOL TERN_CALL HP_Server_Stop(HP_Server server) {
    RECORD("HP_Server_Stop(%llu)", NUMBER(server));
    return 117;
}

/* Recording is the only effect of the four destroy functions: the handles are plain numbers with
   nothing behind them to release. */
TERN_API void TERN_CALL Destroy_HP_TcpServer(HP_Server server) { RECORD("Destroy_HP_TcpServer(%llu)", NUMBER(server)); }

TERN_API void TERN_CALL Destroy_HP_TcpAgent(HP_Agent agent) { RECORD("Destroy_HP_TcpAgent(%llu)", NUMBER(agent)); }

TERN_API void TERN_CALL Destroy_HP_TcpServerListener(HP_TcpServerListener listener) {
    RECORD("Destroy_HP_TcpServerListener(%llu)", NUMBER(listener));
}

TERN_API void TERN_CALL Destroy_HP_TcpAgentListener(HP_TcpAgentListener listener) {
    RECORD("Destroy_HP_TcpAgentListener(%llu)", NUMBER(listener));
}

TERN_API void TERN_CALL HP_Set_FN_Server_OnSend(HP_TcpServerListener listener, HP_FN_Server_OnSend fn) {
    RECORD("HP_Set_FN_Server_OnSend(%llu,%d)", NUMBER(listener), fn != NULL);
}

TERN_API int TERN_CALL HP_Server_GetLastError(HP_Server server) {
    RECORD("HP_Server_GetLastError(%llu)", NUMBER(server));
    return 123;
}

TERN_API int TERN_CALL HP_Agent_GetLastError(HP_Agent agent) {
    RECORD("HP_Agent_GetLastError(%llu)", NUMBER(agent));
    return 124;
}

TERN_API HP_BOOL TERN_CALL HP_Server_GetListenAddress(HP_Server server, char* address, int* addressLength,
                                                      uint16_t* port) {
    /* Recorded before the length is overwritten below, so the record shows the room the caller
       offered and not the length handed back. */
    RECORD("HP_Server_GetListenAddress(%llu,%d)", NUMBER(server), *addressLength);
    /* The text is limited to the caller's room. The length returned counts the closing zero: nine
       characters and one make 10. */
    snprintf(address, (size_t)*addressLength, "%s", "127.0.0.9");
    *addressLength = 10;
    *port = 4321;
    return 125;
}

TERN_API void TERN_CALL HP_Server_SetUserData(HP_Server server, void* data) {
    RECORD("HP_Server_SetUserData(%llu,%llu)", NUMBER(server), NUMBER(data));
}

TERN_API void* TERN_CALL HP_Server_GetUserData(HP_Server server) {
    RECORD("HP_Server_GetUserData(%llu)", NUMBER(server));
    /* A fixed value, not the pointer last given to HP_Server_SetUserData, which is recorded but
       not stored. */
    return HANDLE(127);
}

TERN_API void TERN_CALL HP_Agent_SetUserData(HP_Agent agent, void* data) {
    RECORD("HP_Agent_SetUserData(%llu,%llu)", NUMBER(agent), NUMBER(data));
}

TERN_API void* TERN_CALL HP_Agent_GetUserData(HP_Agent agent) {
    RECORD("HP_Agent_GetUserData(%llu)", NUMBER(agent));
    return HANDLE(129);
}

TERN_API void TERN_CALL HP_Agent_SetWorkerThreadCount(HP_Agent agent, uint32_t count) {
    RECORD("HP_Agent_SetWorkerThreadCount(%llu,%u)", NUMBER(agent), (unsigned)count);
}

TERN_API void TERN_CALL HP_Agent_SetDiscardReceived(HP_Agent agent, HP_BOOL discard) {
    RECORD("HP_Agent_SetDiscardReceived(%llu,%d)", NUMBER(agent), discard);
}

TERN_API HP_BOOL TERN_CALL HP_Server_GetRemoteAddress(HP_Server server, HP_CONNID connId, char* address,
                                                      int* addressLength, uint16_t* port) {
    RECORD("HP_Server_GetRemoteAddress(%llu,%llu,%d)", NUMBER(server), NUMBER(connId), *addressLength);
    /* As with the listen address, the length counts the closing zero: three characters and one
       make 4. The different address and port tell the two functions' outputs apart. */
    snprintf(address, (size_t)*addressLength, "%s", "::1");
    *addressLength = 4;
    *port = 5432;
    return 130;
}

TERN_API HP_BOOL TERN_CALL HP_Server_Disconnect(HP_Server server, HP_CONNID connId, HP_BOOL force) {
    RECORD("HP_Server_Disconnect(%llu,%llu,%d)", NUMBER(server), NUMBER(connId), force);
    return 131;
}

TERN_API void TERN_CALL HP_Set_FN_Agent_OnSend(HP_TcpAgentListener listener, HP_FN_Agent_OnSend fn) {
    RECORD("HP_Set_FN_Agent_OnSend(%llu,%d)", NUMBER(listener), fn != NULL);
}

TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionDiscard(HP_Server server, HP_CONNID connId, HP_BOOL discard) {
    RECORD("HP_Server_SetConnectionDiscard(%llu,%llu,%d)", NUMBER(server), NUMBER(connId), discard);
    return 133;
}

TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionDiscard(HP_Agent agent, HP_CONNID connId, HP_BOOL discard) {
    RECORD("HP_Agent_SetConnectionDiscard(%llu,%llu,%d)", NUMBER(agent), NUMBER(connId), discard);
    return 134;
}

TERN_API HP_BOOL TERN_CALL HP_Agent_Disconnect(HP_Agent agent, HP_CONNID connId, HP_BOOL force) {
    RECORD("HP_Agent_Disconnect(%llu,%llu,%d)", NUMBER(agent), NUMBER(connId), force);
    return 135;
}

TERN_API HP_BOOL TERN_CALL HP_Server_SendZeros(HP_Server server, HP_CONNID connId, int length) {
    RECORD("HP_Server_SendZeros(%llu,%llu,%d)", NUMBER(server), NUMBER(connId), length);
    return 136;
}

TERN_API HP_BOOL TERN_CALL HP_Agent_SendZeros(HP_Agent agent, HP_CONNID connId, int length) {
    RECORD("HP_Agent_SendZeros(%llu,%llu,%d)", NUMBER(agent), NUMBER(connId), length);
    return 137;
}

TERN_API HP_BOOL TERN_CALL HP_Server_GetTcpFigures(HP_Server server, HP_CONNID connId, TERN_TCP_FIGURES* figures) {
    RECORD("HP_Server_GetTcpFigures(%llu,%llu)", NUMBER(server), NUMBER(connId));
    /* Only this flag and its one field are written; the rest of the structure keeps what the
       caller had in it. The agent's function sets a different flag and field, so a mix-up of the
       two shows in the figures too. */
    figures->present = TERN_TCP_RTT;
    figures->rttUs = 1234;
    return 138;
}

TERN_API HP_BOOL TERN_CALL HP_Agent_GetTcpFigures(HP_Agent agent, HP_CONNID connId, TERN_TCP_FIGURES* figures) {
    RECORD("HP_Agent_GetTcpFigures(%llu,%llu)", NUMBER(agent), NUMBER(connId));
    figures->present = TERN_TCP_MSS;
    figures->mssBytes = 1448;
    return 139;
}

TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionCongestion(HP_Server server, HP_CONNID connId, const char* name) {
    RECORD("HP_Server_SetConnectionCongestion(%llu,%llu,%s)", NUMBER(server), NUMBER(connId), name);
    return 140;
}

TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionCongestion(HP_Agent agent, HP_CONNID connId, const char* name) {
    RECORD("HP_Agent_SetConnectionCongestion(%llu,%llu,%s)", NUMBER(agent), NUMBER(connId), name);
    return 141;
}

TERN_API HP_BOOL TERN_CALL HP_Server_SetConnectionNoDelay(HP_Server server, HP_CONNID connId, HP_BOOL noDelay) {
    RECORD("HP_Server_SetConnectionNoDelay(%llu,%llu,%d)", NUMBER(server), NUMBER(connId), noDelay);
    return 142;
}

#ifndef FIXTURE_WITHOUT_LAST
/* This must remain the table's last entry point for the guard to do its work: if one is added
   after it, the guard has to move to the new one. */
TERN_API HP_BOOL TERN_CALL HP_Agent_SetConnectionNoDelay(HP_Agent agent, HP_CONNID connId, HP_BOOL noDelay) {
    RECORD("HP_Agent_SetConnectionNoDelay(%llu,%llu,%d)", NUMBER(agent), NUMBER(connId), noDelay);
    return 143;
}
#endif

/*
 * Turns Winsock error numbers into text and picks out the reset of a connection. One function
 * gives the constant's own name, the other a reason in words; each has a fallback for numbers it
 * does not list.
 */
#include "platform/connection_error.h"

#include <winsock2.h>

#include "platform/system_error_text.h"

bool IsConnectionReset(int errorNumber) { return errorNumber == WSAECONNRESET; }

std::string ConnectionErrorName(int errorNumber) {
    switch (errorNumber) {
        case WSAECONNRESET:
            return "WSAECONNRESET";
        case WSAECONNABORTED:
            return "WSAECONNABORTED";
        case WSAETIMEDOUT:
            return "WSAETIMEDOUT";
        case WSAEHOSTUNREACH:
            return "WSAEHOSTUNREACH";
        case WSAENETUNREACH:
            return "WSAENETUNREACH";
        case WSAENETDOWN:
            return "WSAENETDOWN";
        case WSAENETRESET:
            return "WSAENETRESET";
        case WSAESHUTDOWN:
            return "WSAESHUTDOWN";
        default:
            // The number itself is kept, so WSAECONNREFUSED, which has no case here, gives "error
            // 10061".
            return "error " + std::to_string(errorNumber);
    }
}

// The port is used only for an address in use: 8080 gives "port 8080 is in use".
std::string FailureReason(int errorNumber, std::uint16_t port) {
    switch (errorNumber) {
        case WSAEADDRINUSE:
            return "port " + std::to_string(port) + " is in use";
        case WSAEADDRNOTAVAIL:
            return "the address is not one of this machine's";
        case WSAECONNREFUSED:
            return "connection refused";
        case WSAETIMEDOUT:
            return "timed out";
        case WSAHOST_NOT_FOUND:
            return "host not found";
        case WSAEHOSTUNREACH:
            return "host unreachable";
        default:
            return SystemErrorText(errorNumber);
    }
}

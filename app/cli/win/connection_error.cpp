/*
 * Classifies and names Winsock errors for the messages and the result of a run.
 */
#include "app/cli/connection_error.h"

#include <winsock2.h>

bool IsConnectionReset(int errorNumber) { return errorNumber == WSAECONNRESET; }

// The names are the Winsock constants as written; a number outside the list keeps its value, so 5
// becomes "error 5".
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
        return "error " + std::to_string(errorNumber);
    }
}

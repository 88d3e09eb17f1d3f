/*
 * Turns an errno value into a yes or no for a reset and into a name for messages; a value outside
 * the list keeps its number, so 5 gives "error 5" and the text is never empty.
 */
#include "app/cli/connection_error.h"

#include <cerrno>

bool IsConnectionReset(int errorNumber) { return errorNumber == ECONNRESET; }

std::string ConnectionErrorName(int errorNumber) {
    switch (errorNumber) {
    case ECONNRESET:
        return "ECONNRESET";
    case ECONNABORTED:
        return "ECONNABORTED";
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case EHOSTUNREACH:
        return "EHOSTUNREACH";
    case ENETUNREACH:
        return "ENETUNREACH";
    case ENETDOWN:
        return "ENETDOWN";
    case ENETRESET:
        return "ENETRESET";
    case EPIPE:
        return "EPIPE";
    default:
        return "error " + std::to_string(errorNumber);
    }
}

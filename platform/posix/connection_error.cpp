/*
 * Turns errno values into text in two forms: ConnectionErrorName gives the symbolic name,
 * FailureReason a phrase for a message. The same number can read differently in each, as ETIMEDOUT
 * does: "ETIMEDOUT" in one, "timed out" in the other.
 */
#include "platform/connection_error.h"

#include <cerrno>

#include "platform/system_error_text.h"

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
            // The number is kept in the text, so an error without a case here can still be told
            // apart.
            return "error " + std::to_string(errorNumber);
    }
}

std::string FailureReason(int errorNumber, std::uint16_t port) {
    switch (errorNumber) {
        case EADDRINUSE:
            // The only case that uses the port; for the others its value does not matter.
            return "port " + std::to_string(port) + " is in use";
        case EADDRNOTAVAIL:
            return "the address is not one of this machine's";
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "timed out";
        case EHOSTUNREACH:
            // Also what the component reports for a host name that resolves to no address.
            return "host not found or unreachable";
        default:
            // Numbers without a phrase above are handed to SystemErrorText, so a new case is
            // needed only where different wording is wanted.
            return SystemErrorText(errorNumber);
    }
}

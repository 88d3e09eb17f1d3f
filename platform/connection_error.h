#pragma once
#include <cstdint>
#include <string>

// The system's error numbers with which a test's connection can break (the component passes them
// to its close callback as they are: errno values here, WSA error codes on Windows).

// True for a connection reset by the other side (or by a machine on the way), as when the
// server's machine restarts.
bool IsConnectionReset(int errorNumber);
// The system's name for the error ("ECONNRESET", "WSAECONNRESET"), or "error N" for one without a
// name here.
std::string ConnectionErrorName(int errorNumber);
// Why a listen or a connect failed, for a message: "port 40123 is in use", "connection refused",
// "timed out", "host not found", "the address is not one of this machine's", otherwise the
// system's own description of the error.
std::string FailureReason(int errorNumber, std::uint16_t port);

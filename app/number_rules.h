#pragma once
#include <cstdint>
#include <string>
#include "speedtest/host_field.h"

// How the texts typed into the dialog's boxes become the port and host that the server and the
// client sessions start with (ServerSession::Start, ClientSession::Start), shared by every front end.

// Reads a number from the start of text: decimal with exponent, or "&H", "&O", "&Q", "&B" and bare
// "&" forms. Reading stops at the first character that cannot continue the number; no digit gives 0.
double ReadNumber(const std::string& text);
// The nearest integer (halves to even) as 64-bit, then its low 32 bits as signed; 0 out of range.
std::int32_t PortFromNumber(double value);

// The address box split at its first colon into the host field (at most 99 bytes) and the port; a
// text without a colon is tested at kDefaultPort.
struct AddressParts {
    HostField host;
    std::int32_t port;
};
AddressParts SplitAddress(const std::string& text);

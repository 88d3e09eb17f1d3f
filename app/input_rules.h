#pragma once
#include <cstdint>
#include <string>
#include "speedtest/host_field.h"

// How the dialog's boxes become the arguments of StartServer and StartClient, shared by every
// front end.

// The fixed private address that the address box shows at start, before ":" and the default port.
inline constexpr const char* kDefaultServerAddress = "192.168.1.100";
// The port that a bare address (text without a colon) is tested at.
inline constexpr std::int32_t kDefaultPort = 48479;

// State of the pseudo-random generator, 0xFFFFFFFF at process start and never seeded, so that the
// first RandomInRange(1500, 50000) is always 48479.
extern std::uint32_t RandomState;
// A whole number between low and high (either order), both included; advances RandomState once.
std::int32_t RandomInRange(std::int32_t low, std::int32_t high);
// The decimal text of a number, at most 15 significant digits, "-" for negatives, no spaces.
std::string NumberText(double value);

// Reads a number from the start of text: decimal with exponent, or "&H", "&O", "&Q", "&B" and bare
// "&" forms. Reading stops at the first character that cannot continue the number; no digit gives 0.
double ReadNumber(const std::string& text);
// The nearest integer (halves to even) as 64-bit, then its low 32 bits as signed; 0 out of range.
std::int32_t PortFromNumber(double value);

// The address box split at its first colon into the host field (at most 99 bytes) and the port.
struct AddressParts {
    HostField host;
    std::int32_t port;
};
AddressParts SplitAddress(const std::string& text);

#pragma once
#include <cstdint>
#include <string>

// The texts the dialog's boxes show at start: a port drawn the same way on every start, and the
// fixed example address before it.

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

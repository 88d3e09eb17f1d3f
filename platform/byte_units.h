#pragma once
#include <cstdint>

// The byte units of every size text, formatted or read back, and of the chart's axis: each 1024
// times the one before, so unit i is 2^(10 i) bytes.
inline constexpr const char* kByteUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
inline constexpr int kByteUnitCount = 7;

// The bytes in one of kByteUnits[unit].
constexpr std::uint64_t ByteUnitSize(int unit) { return std::uint64_t{1} << (10 * unit); }

#pragma once
#include <cstdint>
#include <cstddef>

// The system's byte-size formatter: a number, one space and a unit word, written into buffer as a
// NUL-terminated UTF-16 text of at most capacity units (terminator included). On Windows this is
// StrFormatByteSizeW; elsewhere our own formatter of the same shape: below 1024 "N bytes",
// otherwise 1024-based KB, MB, GB, TB, PB, EB with three significant digits, truncated
// ("1.30 KB", "22.9 KB", "2.28 MB"). Leaves the buffer untouched when it is too small.
void FormatByteSize(std::int64_t value, char16_t* buffer, std::size_t capacity);

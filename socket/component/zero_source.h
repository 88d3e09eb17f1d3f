#pragma once
// Where a send of zeros (HP_Server_SendZeros, HP_Agent_SendZeros) takes its bytes from. On Linux
// it is one memory file of zeros for the whole process, sealed so that nothing can write to it,
// which sendfile hands to the socket by reference: the bytes are never copied from the program's
// memory (posix/zero_source.cpp). Elsewhere, and wherever that file cannot be made or used, the
// zeros are copied from a static block by ordinary sends (copied_zeros.cpp); win/zero_source.cpp
// always copies.
#include <cstddef>
#include <cstdint>

#include "socket/component/net.h"

namespace tern_component {

// The zero file's size: the largest block the programs send (the CLI's largest --length). A
// longer send goes out in several parts of it.
inline constexpr std::size_t kZeroFileBytes = 1024 * 1024;

// The static block the copying way sends from, in as many parts as a send needs.
inline constexpr std::size_t kZeroBlockBytes = 64 * 1024;
extern const std::uint8_t kZeroBlock[kZeroBlockBytes];

// Hands up to length zero bytes to the socket, as SendSome does the caller's bytes: the number
// taken (0 when the socket takes nothing now, less than length only once its buffer is full), or
// -1 with *error set when the connection failed. Never raises a signal. Any thread; pipeSignalHeld
// says that the calling thread has called HoldPipeSignal, which saves holding the signal back for
// each send.
long SendZerosSome(SocketHandle socket, std::size_t length, bool pipeSignalHeld, int* error);

// Holds the pipe signal back on the calling thread for the rest of its life, where sending zeros
// could raise it (Linux: see posix/zero_source.cpp); the component's worker threads, which make
// most sends, call it once as they start.
void HoldPipeSignal();

// The same by ordinary sends from kZeroBlock.
long CopyZerosSome(SocketHandle socket, std::size_t length, int* error);

// For the component's tests only: with copied set, every send of zeros goes the copying way, as on
// a system without the zero file, so that the tests cover that way on Linux as well.
void SetZerosCopied(bool copied);
bool ZerosCopied();

}  // namespace tern_component

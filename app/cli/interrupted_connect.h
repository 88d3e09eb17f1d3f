#pragma once
#include <cstdint>
#include <string>

#include "speedtest/client_session.h"

// The exit code of a run that Ctrl+C or SIGTERM cut short where nothing could be stopped cleanly.
inline constexpr int kInterruptedExitCode = 130;

// Says "interrupted WHAT" (as text or a JSON error) and ends the process at once with
// kInterruptedExitCode, without waiting for threads that wait on the system.
[[noreturn]] void ExitInterrupted(const std::string& what);

// Connects `streams` streams of the session to host (the system's 8-bit text) and port. The connect,
// name lookup included, runs on a thread of its own, so that Ctrl+C ends the program at once even
// while the system still waits for an answer ("interrupted while connecting to WHERE"); the
// component gives up on a connect that no address answers within its own limit. 1 when every
// stream connected, 0 when the connect failed.
int ConnectOrExitOnStop(ClientSession& session, const std::string& host, std::int32_t port, int streams,
                        const std::string& where);

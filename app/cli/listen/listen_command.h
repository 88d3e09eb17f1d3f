#pragma once
#include <cstdint>

#include "app/cli/cli_arguments.h"
#include "app/cli/run_outputs.h"

// A server left running keeps its log open while any client is connected, which may be for good:
// its log rotates at this size, with this many older parts kept (about 40 MiB in all, some
// months of lines). The dialogs' logs are left as they always were.
inline constexpr std::uint64_t kServerLogRotateBytes = 10 * 1024 * 1024;
inline constexpr int kServerLogPartsKept = 3;

// listen: a server over the shared engine, with its guardrails, its client records and its
// metrics, until Ctrl+C or the end of --seconds. The process's exit code: 0 after a clean stop, 1
// when the server could not be started (or its chart not written). `outputs` takes the session's
// events; with --chart it keeps the seconds for the chart. `listening`, when given, hears the port
// once the server listens (the Windows service then reports itself running).
using ListeningReport = void (*)(int port);
int RunListen(const CliArguments& arguments, RunOutputs& outputs, ListeningReport listening = nullptr);

#pragma once
#include <string>
#include <vector>

#include "app/cli/cli_arguments.h"
#include "app/cli/listen/listen_command.h"

// The server as a Windows service:
//   service install [PORT] [listen's options]   registers it to start at boot and starts it
//   service remove | start | stop
//   service run [PORT] [listen's options]       what the service manager starts
// install reads listen's options exactly as listen does, so that a malformed one fails the install
// with listen's message instead of a service that fails at every start.

// True when the command line names the service command, which reads its own words.
bool IsServiceCommandLine(const std::vector<std::string>& words);

// How the front end runs listen, with the report of its listening.
using ServiceListen = int (*)(const CliArguments& arguments, ListeningReport listening);
// The command's exit code: 0 done, 1 refused by the system (the problem said), 2 a malformed line.
int RunServiceCommandLine(const std::vector<std::string>& words, ServiceListen listen);

std::string ServiceUsageText();

// The records file of the service's server (its JSON lines) in its folder, beside its speed log.
inline constexpr const char* kServiceRecordsName = "listen-records.jsonl";

#include "app/cli/service/service_command.h"

#include <cstdint>
#include <iterator>
#include <fstream>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/cli/console_output.h"
#include "measure/speed_log.h"
#include "platform/log_directory.h"
#include "platform/make_directories.h"
#include "platform/service_control.h"
#include "platform/windows_command_line.h"
#include "socket/loader/component_loader.h"

namespace {

// How long a start or a stop is waited for: a stop lets the clients' last blocks go (2 s at most).
constexpr int kWaitSeconds = 30;

// A service answers whoever reaches the machine, around the clock: it starts with the limits of the
// Linux service's settings, which the options given replace (of the same option the last counts).
const char* const kServiceLimits[] = {"--client-seconds", "60",  "--start-seconds",   "10",
                                      "--max-clients",    "64",  "--max-per-address", "16"};

// listen's reading of the words after the action.
CliArguments ListenArguments(const std::vector<std::string>& words) {
    std::vector<std::string> listen = {"listen"};
    listen.insert(listen.end(), words.begin() + 2, words.end());
    return ParseCliArguments(listen);
}

int Refuse(const std::string& problem) { return RefuseCommandLine(problem, ServiceUsageText()); }

int Failed(const std::string& problem) {
    PrintProblem(problem, 1);
    return 1;
}

std::filesystem::path RecordsPath() { return std::filesystem::u8path(ServiceDataDirectory() + kServiceRecordsName); }

// Where the records end now: a start's own problem is written after it.
std::uintmax_t RecordsEnd() {
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(RecordsPath(), unknown);
    return unknown ? 0 : size;
}

// The last problem the service's server wrote to its records after `from`, for the console that
// started it; empty when it wrote none.
std::string RecordedProblemSince(std::uintmax_t from) {
    if (ServiceDataDirectory().empty()) return std::string();
    std::ifstream records(RecordsPath(), std::ios::binary);
    records.seekg(static_cast<std::streamoff>(from));
    std::string line;
    std::string message;
    while (std::getline(records, line)) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object()) continue;
        const auto type = record.find("type");
        const auto text = record.find("message");
        if (type != record.end() && *type == "error" && text != record.end() && text->is_string())
            message = text->get<std::string>();
    }
    return message;
}

// Starts the service; false with why, its own problem included when it wrote one.
bool StartAndTellWhy(std::string* problem) {
    const std::uintmax_t from = RecordsEnd();
    if (StartRegisteredService(kWaitSeconds, problem)) return true;
    const std::string why = RecordedProblemSince(from);
    if (!why.empty()) *problem += ": " + why;
    return false;
}

int Install(const std::vector<std::string>& words) {
    const CliArguments arguments = ListenArguments(words);
    if (arguments.command == CliCommand::Invalid) {
        // listen's own answer to the same words, in JSON too when they ask for it.
        SetJsonOutput(arguments.json);
        return RefuseCommandLine(arguments.problem, CliUsageText());
    }
    if (arguments.command != CliCommand::Listen) {
        PrintLine(ServiceUsageText());
        return 0;
    }
    std::string problem;
    if (!PrepareServiceDataDirectory(&problem)) return Failed(problem);
    std::vector<std::string> run = {"service", "run"};
    run.insert(run.end(), std::begin(kServiceLimits), std::end(kServiceLimits));
    run.insert(run.end(), words.begin() + 2, words.end());
    if (!RegisterService(WindowsCommandLine(ProgramPath(), run), &problem)) return Failed(problem);
    PrintLine(std::string("installed the service ") + kServiceName + " (" + kServiceDisplayName +
              "), started at boot as " + kServiceAccount);
    if (!StartAndTellWhy(&problem)) {
        std::string removal;
        // A service that cannot start now would fail at every boot: it goes again.
        UnregisterService(kWaitSeconds, &removal);
        return Failed(problem + "; the service was removed again");
    }
    PrintLine("the service is running; its speed log and records are in " + ServiceDataDirectory());
    return 0;
}

// The service's server, once the manager has started the process.
ServiceListen serviceListen = nullptr;
CliArguments serviceArguments;
SpeedLogSlot recordsSlot;

void WriteRecordLine(const std::string& utf8Line) { WriteSpeedLog(recordsSlot.LogFile.load(), utf8Line + "\r\n"); }

void ProblemEvent(const std::string& utf8Message) { WriteServiceEvent(ServiceEventKind::kError, utf8Message); }

void Listening(int port) {
    ReportServiceRunning();
    const std::string on = serviceArguments.bindAddress.empty() ? "" : " on " + serviceArguments.bindAddress;
    WriteServiceEvent(ServiceEventKind::kInformation, "started: listening on port " + std::to_string(port) + on +
                                                          "; records in " + ServiceDataDirectory() +
                                                          kServiceRecordsName);
}

int ServiceWork() {
    const std::string directory = ServiceDataDirectory();
    MakeDirectories(directory);
    SetLogDirectory(directory);
    // The records grow by a line a second while the service runs, and it may run for months: they
    // rotate as the server's speed log does.
    RotateSpeedLogBySize(kServiceRecordsName, kServerLogRotateBytes, kServerLogPartsKept);
    ContinueSpeedLog(recordsSlot, kServiceRecordsName);
    // No console: the lines are records, and problems are events as well.
    SendConsoleLinesTo(WriteRecordLine);
    SetJsonOutput(true);
    serviceArguments.json = true;
    ObserveProblems(ProblemEvent);
    int result = 1;
    if (!TryLoadSocketComponent()) {
        PrintProblem(kComponentFailureText, 1);
    } else {
        result = serviceListen(serviceArguments, Listening);
        if (result == 0) WriteServiceEvent(ServiceEventKind::kInformation, "stopped");
    }
    ObserveProblems(nullptr);
    SendConsoleLinesTo(nullptr);
    CloseSpeedLog(recordsSlot);
    return result;
}

int RunAsService(const std::vector<std::string>& words, ServiceListen listen) {
    serviceArguments = ListenArguments(words);
    if (serviceArguments.command != CliCommand::Listen) {
        // Only an edited registration gets here: install checked the same words.
        WriteServiceEvent(ServiceEventKind::kError, "cannot start: " + serviceArguments.problem);
        return Refuse(serviceArguments.problem.empty() ? "service run takes listen's options" : serviceArguments.problem);
    }
    serviceListen = listen;
    int exitCode = 0;
    std::string problem;
    if (!RunUnderServiceManager(ServiceWork, &exitCode, &problem)) return Refuse(problem);
    return exitCode;
}

}  // namespace

bool IsServiceCommandLine(const std::vector<std::string>& words) { return !words.empty() && words[0] == "service"; }

int RunServiceCommandLine(const std::vector<std::string>& words, ServiceListen listen) {
    const std::string action = words.size() > 1 ? words[1] : "";
    if (action == "--help" || action == "-h") {
        PrintLine(ServiceUsageText());
        return 0;
    }
    if (action == "install") return Install(words);
    if (action == "run") return RunAsService(words, listen);
    const bool known = action == "remove" || action == "start" || action == "stop";
    if (!known) return Refuse(action.empty() ? "service needs an action" : "unknown service action: " + action);
    if (words.size() > 2) return Refuse("service " + action + " takes no further words: " + words[2]);
    std::string problem;
    if (action == "remove") {
        if (!UnregisterService(kWaitSeconds, &problem)) return Failed(problem);
        PrintLine(std::string("removed the service ") + kServiceName + "; its speed log and records stay in " +
                  ServiceDataDirectory());
    } else if (action == "start") {
        if (!StartAndTellWhy(&problem)) return Failed(problem);
        PrintLine(std::string("the service ") + kServiceName + " is running");
    } else {
        if (!StopRegisteredService(kWaitSeconds, &problem)) return Failed(problem);
        PrintLine(std::string("the service ") + kServiceName + " is stopped");
    }
    return 0;
}

std::string ServiceUsageText() {
    return "usage: zanthe-speedtest-cli service install [PORT] [listen's options]\n"
           "       zanthe-speedtest-cli service remove | start | stop\n"
           "\n"
           "Windows only, from a command prompt run as administrator. install registers the\n"
           "server as the Windows service ZantheSpeedTest (\"Zanthe Speed Test server\"),\n"
           "started at boot as the LocalService account, and starts it: listen with the\n"
           "options given, checked as listen checks them. They follow the limits\n"
           "--client-seconds 60 --start-seconds 10 --max-clients 64 --max-per-address 16,\n"
           "which the same options given replace. Its speed log (SpeedTestServer.Log) and\n"
           "its JSON records (listen-records.jsonl) are in %ProgramData%\\Zanthe Speed Test\\;\n"
           "its starts, stops and failures go to the Application event log. remove stops and\n"
           "removes it; start and stop start and stop it. A stop ends its clients as Ctrl+C\n"
           "ends listen's. On Linux the server runs as the systemd service\n"
           "zanthe-speedtest-listen.service.\n";
}

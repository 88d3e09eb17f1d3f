/*
 * Answers the Windows service calls on Linux, where no call does any work: those that take
 * `problem` fail with one shared text, and the others do nothing or return false or an empty text.
 */
#include "platform/service_control.h"

namespace {

constexpr const char* kNotHere =
    "Windows services exist only on Windows; on Linux the server runs as the systemd service "
    "zanthe-speedtest-listen.service";

// Writes through `problem` without a null check, so every caller must pass a string.
bool NotHere(std::string* problem) {
    *problem = kNotHere;
    return false;
}

}  // namespace

bool RegisterService(const std::string&, std::string* problem) { return NotHere(problem); }
bool UnregisterService(int, std::string* problem) { return NotHere(problem); }
bool StartRegisteredService(int, std::string* problem) { return NotHere(problem); }
bool StopRegisteredService(int, std::string* problem) { return NotHere(problem); }
bool ServiceIsRegistered() { return false; }
// The work is not run and the exit code is left unset, so only the false result tells the caller.
bool RunUnderServiceManager(int (*)(), int*, std::string* problem) { return NotHere(problem); }
void ReportServiceRunning() {}
void WriteServiceEvent(ServiceEventKind, const std::string&) {}
std::string ServiceDataDirectory() { return std::string(); }
bool PrepareServiceDataDirectory(std::string* problem) { return NotHere(problem); }
std::string ProgramPath() { return std::string(); }

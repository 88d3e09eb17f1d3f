#pragma once
#include <string>

// The server as a Windows service: its registration with the Service Control Manager, its run
// under it, and its lines in the event log. Elsewhere every call fails and says why (a Linux
// server runs under systemd instead).

// The service's name (sc, net start), the name shown in the list of services, and the event log's
// source.
inline constexpr const char* kServiceName = "ZantheSpeedTest";
inline constexpr const char* kServiceDisplayName = "Zanthe Speed Test server";
inline constexpr const char* kServiceEventSource = "Zanthe Speed Test";
// The account it runs as: the low-privilege account for services that need no more than the
// network as any user.
inline constexpr const char* kServiceAccount = "NT AUTHORITY\\LocalService";

// Registers the service to start at boot as kServiceAccount with `commandLine` (UTF-8, the
// program's path first), and the event log's source as this program. False with why: no right to
// (not elevated), or a service of this name already registered.
bool RegisterService(const std::string& commandLine, std::string* problem);
// Stops the service if it runs (waiting up to `waitSeconds`), then removes it and its event source.
// False with why; a service that is not registered is a problem too.
bool UnregisterService(int waitSeconds, std::string* problem);
// Starts the service and waits up to `waitSeconds` for it to run. False with why, when it does not
// start or stops again meanwhile.
bool StartRegisteredService(int waitSeconds, std::string* problem);
// Asks the service to stop and waits up to `waitSeconds` until it has. One that is not running is
// no problem.
bool StopRegisteredService(int waitSeconds, std::string* problem);
// Whether the service is registered at all.
bool ServiceIsRegistered();

// The work of a process that the Service Control Manager started: connects to it, runs `work` on
// the service's thread while telling the manager its state, and returns once it has reported the
// service stopped, with `work`'s result in *exitCode. The stop and shutdown controls ask for the
// stop through platform/stop_request.h. False when the process was not started by the manager (run
// from a console), with why.
bool RunUnderServiceManager(int (*work)(), int* exitCode, std::string* problem);
// From `work`: the service has started its work (the server listens); until then the manager sees
// it starting.
void ReportServiceRunning();

enum class ServiceEventKind { kInformation, kWarning, kError };
// One line in the system's Application event log, under kServiceEventSource.
void WriteServiceEvent(ServiceEventKind kind, const std::string& utf8Text);

// %ProgramData%\Zanthe Speed Test\ (with its trailing separator), where the service writes its speed
// log and records; empty where there is none.
std::string ServiceDataDirectory();
// Makes that folder and lets kServiceAccount write there (it may not write to %ProgramData% itself).
// False with why.
bool PrepareServiceDataDirectory(std::string* problem);

// The full path of this program's own executable, UTF-8.
std::string ProgramPath();

/*
 * Installs, starts, stops and removes the program as a Windows service, and runs it as one when
 * the service manager launches it. The managing functions open the manager, then the service, poll
 * its state where they must wait, and explain a failure in *problem. In the service process
 * RunUnderServiceManager hands its thread to the dispatcher, which has ServiceMain register
 * OnServiceControl, run the work and report its end. State reports go through SetState under one
 * mutex. Nothing here reports SERVICE_RUNNING until ReportServiceRunning is called, so the work
 * has to lead to that call once it is up.
 */
#include "platform/service_control.h"

#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/make_directories.h"
#include "platform/stop_request.h"
#include "platform/system_error_text.h"
#include "platform/win/service_control_handler.h"
#include "platform/win/wide_path.h"

namespace {

// The event source's registration: the program's own message table turns each event into its text.
const wchar_t* const kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zanthe Speed Test";
// The message table's one entry, "%1": an event shows the line the service wrote, as it wrote it.
constexpr DWORD kEventTextId = 1;
constexpr DWORD kEventTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// What the manager is told to wait for at most before it takes a starting or stopping service for
// hung: a start writes the component and opens the port; a stop lets the clients' last blocks go.
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kStopWaitHintMs = 15000;

std::wstring Wide(const char* text) { return WidePath(text); }

std::string Because(DWORD error) { return SystemErrorText(static_cast<int>(error)); }

// Closes a service manager handle at the end of its scope, so the early returns below need no
// cleanup. It may hold null, which tests as false and is not closed. It cannot be copied, since
// two owners would close the same handle twice.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_ != nullptr) CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// Opening the manager is what an unelevated prompt is refused.
bool OpenManager(DWORD access, SC_HANDLE* manager, std::string* problem) {
    *manager = OpenSCManagerW(nullptr, nullptr, access);
    if (*manager != nullptr) return true;
    const DWORD error = GetLastError();
    *problem = "cannot reach the Windows service manager: " + Because(error);
    if (error == ERROR_ACCESS_DENIED) *problem += " (run the command prompt as administrator)";
    return false;
}

// Returns a handle that the caller must close, or null with *problem filled in. The manager's
// handle is closed on return; the service's handle stays valid without it.
SC_HANDLE OpenOurService(DWORD access, std::string* problem) {
    SC_HANDLE manager = nullptr;
    if (!OpenManager(SC_MANAGER_CONNECT, &manager, problem)) return nullptr;
    ServiceHandle managerHolder(manager);
    SC_HANDLE service = OpenServiceW(manager, Wide(kServiceName).c_str(), access);
    if (service != nullptr) return service;
    // Read before anything else runs: building the message or closing the manager's handle could
    // replace the thread's last error.
    const DWORD error = GetLastError();
    *problem = error == ERROR_SERVICE_DOES_NOT_EXIST
                   ? std::string("the service ") + kServiceName + " is not installed"
                   : std::string("cannot open the service ") + kServiceName + ": " + Because(error) +
                         (error == ERROR_ACCESS_DENIED ? " (run the command prompt as administrator)" : "");
    return nullptr;
}

// Polls the service's state until it is `wanted`, for at most `waitSeconds`; a service that was to
// run and has stopped again is not waited for. The last status read is left in *status.
bool WaitForState(SC_HANDLE service, DWORD wanted, int waitSeconds, SERVICE_STATUS* status) {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        if (!QueryServiceStatus(service, status)) return false;
        if (status->dwCurrentState == wanted) return true;
        // The manager sets a service to start pending when it accepts the start, so stopped here
        // means that it ran and ended, not that it has yet to begin.
        if (wanted == SERVICE_RUNNING && status->dwCurrentState == SERVICE_STOPPED) return false;
        // Tested after the query, so that even a wait of 0 seconds reads the state once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The inverse of what SetState packs: a work result of 3 arrives as ERROR_SERVICE_SPECIFIC_ERROR
// with 3 in the second field and gives "exit code 3". That number is the program's own, so the
// system has no text for it.
std::string ExitText(const SERVICE_STATUS& status) {
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        return "exit code " + std::to_string(status.dwServiceSpecificExitCode);
    return Because(status.dwWin32ExitCode);
}

// Creates the key or opens the one already there, so registering again just overwrites the values.
// `program` has to be the file that carries the message table.
bool RegisterOurEventSource(const std::wstring& program, std::string* problem) {
    HKEY key = nullptr;
    LSTATUS result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                     nullptr);
    if (result == ERROR_SUCCESS) {
        const DWORD types = kEventTypesSupported;
        // The size is in bytes and includes the terminator: a path of 20 characters takes (20 + 1)
        // * 2 = 42 bytes.
        result = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                                static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
        if (result == ERROR_SUCCESS)
            result = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                    sizeof types);
        RegCloseKey(key);
    }
    if (result == ERROR_SUCCESS) return true;
    *problem = std::string("cannot register the event log's source: ") + Because(static_cast<DWORD>(result));
    return false;
}

// The state the running process tells the manager; the manager's control thread and the service's
// own thread both set it.
std::mutex statusMutex;
// Null until ServiceMain has registered the control handler; until then SetState does nothing.
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS currentStatus{};
int (*serviceWork)() = nullptr;
int serviceExitCode = 0;

void SetState(DWORD state, DWORD waitHintMs, int exitCode = 0) {
    std::lock_guard<std::mutex> lock(statusMutex);
    if (statusHandle == nullptr) return;
    // Once stopping, only the stop itself follows.
    if (currentStatus.dwCurrentState == SERVICE_STOP_PENDING && state == SERVICE_RUNNING) return;
    currentStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    currentStatus.dwCurrentState = state;
    // Stop and shutdown are accepted only while running, so the manager sends neither during the
    // start nor again once the stop is under way.
    currentStatus.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A nonzero result of the work is not a Windows error code, so it travels in the
    // service-specific field, and this value tells the manager to look there.
    currentStatus.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    currentStatus.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    currentStatus.dwWaitHint = waitHintMs;
    // The manager takes a rising checkpoint as progress during a pending state. An ordinary run
    // reports 1 for starting, 0 for running, 1 for stopping and 0 for stopped.
    currentStatus.dwCheckPoint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING
                                     ? currentStatus.dwCheckPoint + 1
                                     : 0;
    SetServiceStatus(statusHandle, &currentStatus);
}

}  // namespace

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // The state is reported before the stop is requested. The other way round, the work
            // could end and report SERVICE_STOPPED first, and this late report would then
            // overwrite it with stop pending.
            SetState(SERVICE_STOP_PENDING, kStopWaitHintMs);
            RequestStop();
            return NO_ERROR;
        // The manager already holds the last status that SetState sent, so acknowledging the
        // question is enough.
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

namespace {

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    {
        // Held across the registration, so that a control arriving at once waits in SetState until
        // the handle is stored, instead of finding it null and losing its report.
        std::lock_guard<std::mutex> lock(statusMutex);
        statusHandle = RegisterServiceCtrlHandlerExW(Wide(kServiceName).c_str(), OnServiceControl, nullptr);
        if (statusHandle == nullptr) return;
    }
    SetState(SERVICE_START_PENDING, kStartWaitHintMs);
    // The result is stored before SERVICE_STOPPED is reported, because that report lets the
    // dispatcher return and RunUnderServiceManager then reads it.
    serviceExitCode = serviceWork();
    SetState(SERVICE_STOPPED, 0, serviceExitCode);
}

}  // namespace

// The command line is stored as given, so quotes around a program path with spaces must already be
// in it.
bool RegisterService(const std::string& commandLine, std::string* problem) {
    SC_HANDLE manager = nullptr;
    if (!OpenManager(SC_MANAGER_CREATE_SERVICE, &manager, problem)) return false;
    ServiceHandle managerHolder(manager);
    const std::wstring account = Wide(kServiceAccount);
    // No password is passed, so kServiceAccount must name an account that needs none.
    ServiceHandle service(CreateServiceW(manager, Wide(kServiceName).c_str(), Wide(kServiceDisplayName).c_str(),
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                         SERVICE_ERROR_NORMAL, WidePath(commandLine).c_str(), nullptr, nullptr,
                                         nullptr, account.c_str(), nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        *problem = error == ERROR_SERVICE_EXISTS
                       ? std::string("the service ") + kServiceName +
                             " is already installed; remove it first (zanthe-speedtest-cli service remove)"
                       : std::string("cannot install the service ") + kServiceName + ": " + Because(error);
        return false;
    }
    std::wstring description =
        L"Answers Zanthe Speed Test clients (the dialogs and zanthe-speedtest-cli) over TCP. Its speed log and "
        L"records are in %ProgramData%\\Zanthe Speed Test.";
    // The structure wants a writable pointer, hence the local string. The result is not checked: a
    // service without its description is still installed.
    SERVICE_DESCRIPTIONW text{&description[0]};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text);
    if (!RegisterOurEventSource(WidePath(ProgramPath()), problem)) {
        // Takes back the service just created, so that a failed installation can be repeated
        // without first meeting ERROR_SERVICE_EXISTS.
        DeleteService(service.get());
        return false;
    }
    return true;
}

// Any failure to open the manager or the service gives false, a refused access as much as a
// missing service.
bool ServiceIsRegistered() {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    ServiceHandle service(OpenServiceW(manager.get(), Wide(kServiceName).c_str(), SERVICE_QUERY_STATUS));
    return static_cast<bool>(service);
}

bool StopRegisteredService(int waitSeconds, std::string* problem) {
    ServiceHandle service(OpenOurService(SERVICE_STOP | SERVICE_QUERY_STATUS, problem));
    if (!service) return false;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) {
        *problem = "cannot read the service's state: " + Because(GetLastError());
        return false;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    // A service that is already stopping is only waited for. If it ends between the query and this
    // control, the error is ERROR_SERVICE_NOT_ACTIVE, and the wait below then finds it stopped at
    // its first look.
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_NOT_ACTIVE) {
            *problem = std::string("cannot stop the service ") + kServiceName + ": " + Because(error);
            return false;
        }
    }
    if (WaitForState(service.get(), SERVICE_STOPPED, waitSeconds, &status)) return true;
    *problem = std::string("the service ") + kServiceName + " did not stop within " + std::to_string(waitSeconds) + " s";
    return false;
}

bool UnregisterService(int waitSeconds, std::string* problem) {
    // DeleteService only marks a service for deletion; it disappears once it has stopped and its
    // open handles are closed, hence the stop first.
    if (!StopRegisteredService(waitSeconds, problem)) return false;
    ServiceHandle service(OpenOurService(DELETE, problem));
    if (!service) return false;
    if (!DeleteService(service.get())) {
        const DWORD error = GetLastError();
        // Already marked by an earlier removal counts as removed.
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE) {
            *problem = std::string("cannot remove the service ") + kServiceName + ": " + Because(error);
            return false;
        }
    }
    // Not checked: the service is already deleted, and the key may be missing.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
    return true;
}

bool StartRegisteredService(int waitSeconds, std::string* problem) {
    ServiceHandle service(OpenOurService(SERVICE_START | SERVICE_QUERY_STATUS, problem));
    if (!service) return false;
    if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        // A service that already runs is a success; the wait below confirms its state.
        if (error != ERROR_SERVICE_ALREADY_RUNNING) {
            *problem = std::string("cannot start the service ") + kServiceName + ": " + Because(error);
            return false;
        }
    }
    SERVICE_STATUS status{};
    if (WaitForState(service.get(), SERVICE_RUNNING, waitSeconds, &status)) return true;
    *problem = status.dwCurrentState == SERVICE_STOPPED
                   ? std::string("the service ") + kServiceName + " started and stopped again (" + ExitText(status) + ")"
                   : std::string("the service ") + kServiceName + " did not report running within " +
                         std::to_string(waitSeconds) + " s";
    return false;
}

// Blocks until the service has stopped. `work` is stored first because ServiceMain, on another
// thread, takes no argument of ours and reads it from there.
bool RunUnderServiceManager(int (*work)(), int* exitCode, std::string* problem) {
    serviceWork = work;
    std::wstring name = Wide(kServiceName);
    // The table needs a writable name, and the pair of nulls marks its end.
    SERVICE_TABLE_ENTRYW table[] = {{&name[0], ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        *problem = error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                       ? std::string("service run is what the Windows service manager starts; to serve from a "
                                     "console, use listen")
                       : "cannot connect to the Windows service manager: " + Because(error);
        return false;
    }
    *exitCode = serviceExitCode;
    return true;
}

void ReportServiceRunning() { SetState(SERVICE_RUNNING, 0); }

void WriteServiceEvent(ServiceEventKind kind, const std::string& utf8Text) {
    HANDLE source = RegisterEventSourceW(nullptr, Wide(kServiceEventSource).c_str());
    // Without an event source the line is dropped silently; the caller is not told.
    if (source == nullptr) return;
    const WORD type = kind == ServiceEventKind::kError     ? EVENTLOG_ERROR_TYPE
                    : kind == ServiceEventKind::kWarning ? EVENTLOG_WARNING_TYPE
                                                         : EVENTLOG_INFORMATION_TYPE;
    const std::wstring text = WidePath(utf8Text);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, type, 0, kEventTextId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

std::string ServiceDataDirectory() {
    PWSTR known = nullptr;
    std::wstring base;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known)) && known != nullptr) base = known;
    // Runs whether or not the call succeeded, and accepts null; `base` holds its own copy by now.
    CoTaskMemFree(known);
    if (base.empty()) return std::string();
    // The result ends in a separator, so file names can be appended directly: C:\ProgramData gives
    // C:\ProgramData\Zanthe Speed Test\.
    if (base.back() != L'\\') base += L'\\';
    return Utf8Path(base + L"Zanthe Speed Test\\");
}

bool PrepareServiceDataDirectory(std::string* problem) {
    const std::string directory = ServiceDataDirectory();
    if (directory.empty() || !MakeDirectories(directory)) {
        *problem = "cannot make the service's folder " + directory + ": " + Because(GetLastError());
        return false;
    }
    // The account may read, write, rename and delete what lies in the folder (the logs rotate), and
    // nothing above it.
    BYTE sidBuffer[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sidBuffer;
    if (!CreateWellKnownSid(WinLocalServiceSid, nullptr, sidBuffer, &sidSize)) {
        *problem = "cannot name the service's account: " + Because(GetLastError());
        return false;
    }
    std::wstring path = WidePath(directory);
    PACL oldAcl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `oldAcl` points into `descriptor`, so the descriptor must not be freed before
    // SetEntriesInAclW has read the old list.
    DWORD result = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &oldAcl, nullptr, &descriptor);
    PACL newAcl = nullptr;
    if (result == ERROR_SUCCESS) {
        EXPLICIT_ACCESS_W access{};
        access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
        // Granting merges the new entry with the folder's existing ones, so other accounts keep
        // their access and a repeated call does no harm.
        access.grfAccessMode = GRANT_ACCESS;
        // Files and folders created inside later inherit the entry.
        access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sidBuffer);
        result = SetEntriesInAclW(1, &access, oldAcl, &newAcl);
    }
    if (result == ERROR_SUCCESS)
        result = SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl,
                                       nullptr);
    if (newAcl != nullptr) LocalFree(newAcl);
    if (descriptor != nullptr) LocalFree(descriptor);
    if (result == ERROR_SUCCESS) return true;
    *problem = "cannot let the service's account write to " + directory + ": " + Because(result);
    return false;
}

std::string ProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::string();
        // A path that does not fit is cut and its length returned equal to the buffer's size, so
        // only a smaller length proves it whole. A path of 300 characters fails at 260 and fits at
        // 520.
        if (length < buffer.size()) return Utf8Path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

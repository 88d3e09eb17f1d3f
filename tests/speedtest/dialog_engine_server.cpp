// dialog_engine_server SECONDS: the dialogs' server, set up as their Listen button sets it up (the
// sessions of the dialog with every setting left at its default, so the plain wire only), on
// 127.0.0.1 at a port the system chooses. It prints the port on one line and serves until its
// standard input ends or SECONDS pass, then stops as the Stop button does. The black-box tests run
// the headless front end against it as against a dialog.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/dialog_commands.h"
#include "socket/loader/component_loader.h"

namespace {

// The dialog shows its label; this program has no window, and its callers look at the clients' side.
class UnshownLabel final : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide, const std::string&) override {}
};

int ReportComponentFailure(const char* utf8Message) {
    std::fprintf(stderr, "%s\n", utf8Message);
    return 1;
}

// Set once standard input has ended: the caller wants the server gone.
struct InputEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

// Read below the C library's streams: a read left waiting there would hold the stream's lock that
// the process's exit takes.
bool ReadSomeInput() {
    char buffer[256];
#ifdef _WIN32
    DWORD got = 0;
    return ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0;
#else
    ssize_t got = 0;
    do {
        got = read(0, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    return got > 0;
#endif
}

void WaitForInputEnd(const std::shared_ptr<InputEnd>& end) {
    while (ReadSomeInput()) {
    }
    {
        std::lock_guard<std::mutex> lock(end->mutex);
        end->done = true;
    }
    end->ended.notify_one();
}

}  // namespace

int main(int argc, char** argv) {
    char* rest = nullptr;
    const long seconds = argc == 2 ? std::strtol(argv[1], &rest, 10) : 0;
    if (argc != 2 || rest == argv[1] || *rest != '\0' || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "usage: dialog_engine_server SECONDS (1 to 3600)\n");
        return 2;
    }
    SetComponentFailureReport(ReportComponentFailure);
    LoadSocketComponent();

    UnshownLabel label;
    DialogSessions sessions(&label);
    // As the dialog's Listen: start, then the monitor; only the address and the port are this
    // program's, so that the test's traffic stays on loopback and no port is guessed.
    if (sessions.server.StartOn("127.0.0.1", 0) == 0) {
        std::fprintf(stderr, "cannot listen: error %d\n", sessions.server.LastError());
        return 1;
    }
    sessions.server.StartMonitor();
    std::printf("%u\n", static_cast<unsigned>(sessions.server.ListenPort()));
    std::fflush(stdout);

    // The reader may still wait in a read when the seconds end first; it owns its share of the
    // state, and the process ends without it.
    const auto end = std::make_shared<InputEnd>();
    std::thread(WaitForInputEnd, end).detach();
    {
        std::unique_lock<std::mutex> lock(end->mutex);
        end->ended.wait_for(lock, std::chrono::seconds(seconds), [&end] { return end->done; });
    }

    // As the dialog's Stop, then its close: the monitor has ended before the sessions go.
    sessions.server.Stop();
    sessions.server.JoinMonitor();
    return 0;
}

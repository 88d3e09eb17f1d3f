// Closing the dialog while a server listens, a client test runs and both monitors hand texts to
// the labels ends the process at once with exit code 0. Run by ctest as a program of its own,
// since the process ends; its argument is a folder of its own for the component file and the speed
// logs, emptied at every start.
// With --closed-by-window-manager as the second argument the dialog does not close itself: once
// both labels show traffic it prints "running" on stdout and waits for the window manager to close
// it (tests/qt/window_manager_test.py).
// Exit codes other than 0 name the step that went wrong.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "app/control_table.h"
#include "app/qt/main_dialog.h"
#include "app/qt/startup.h"
#include "platform/program_directory.h"
#include "socket/loader/component_loader.h"
#include "tests/support/test_net.h"

namespace {

[[noreturn]] void Fail(int code, const char* what) {
    std::fprintf(stderr, "close_while_running: %s\n", what);
    std::fflush(stderr);
    std::_Exit(code);
}

bool ShowsCurrentSpeed(const QLabel* label) {
    static const QRegularExpression form(QStringLiteral("^当前速度:(.*[1-9].*)/S,平均速度:"));
    return form.match(label->text()).hasMatch();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) Fail(2, "no folder given");
    // A fresh folder each run: a component file left by an earlier build would be loaded as it is.
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) Fail(2, "cannot make the folder");
    SetProgramDirectoryForTesting(std::string(argv[1]) + "/");
    if (!TryLoadSocketComponent()) Fail(3, "the component did not load");

    MainDialog dialog;

    // Loopback only: the boxes never keep the default address while a button can act.
    auto setBoxes = [&dialog](std::uint16_t port) {
        qobject_cast<QLineEdit*>(dialog.Control(ID_PORT_EDIT))->setText(QString::number(port));
        qobject_cast<QLineEdit*>(dialog.Control(ID_ADDR_EDIT))->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    };
    const std::uint16_t port = testnet::FreeLoopbackPort();
    if (port == 0) Fail(4, "no free port");
    setBoxes(port);

    QTimer::singleShot(0, &dialog, [&dialog, setBoxes] {
        // The port was only free a moment ago: when another program took it first, Listen leaves
        // the server side idle and is tried again on a new port.
        for (int attempt = 0; attempt < 5 && !dialog.Control(ID_SERVER_STOP)->isEnabled(); ++attempt) {
            if (attempt > 0) {
                const std::uint16_t next = testnet::FreeLoopbackPort();
                if (next != 0) setBoxes(next);
            }
            qobject_cast<QPushButton*>(dialog.Control(ID_LISTEN))->click();
        }
        qobject_cast<QPushButton*>(dialog.Control(ID_TEST))->click();
        if (!dialog.Control(ID_SERVER_STOP)->isEnabled() || !dialog.Control(ID_CLIENT_STOP)->isEnabled()) {
            Fail(5, "listen or test failed");
        }
    });
    // As soon as both labels show traffic: close, as the close box would, or say so and leave the
    // closing to the window manager.
    const bool closedByWindowManager = argc > 2 && std::strcmp(argv[2], "--closed-by-window-manager") == 0;
    auto* poll = new QTimer(&dialog);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, &waited, poll, closedByWindowManager] {
        if (ShowsCurrentSpeed(dialog.ServerSpeedLabel()) && ShowsCurrentSpeed(dialog.ClientSpeedLabel())) {
            if (closedByWindowManager) {
                poll->stop();
                std::printf("running\n");
                std::fflush(stdout);
            } else {
                dialog.close();
            }
        } else if (waited.elapsed() > 15000) {
            Fail(6, "no speed shown within 15 s");
        }
    });
    poll->start(50);

    RunDialogAndEndProcess(dialog);
}

#include "app/qt/startup.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMessageBox>

#include "app/qt/main_dialog.h"
#include "platform/open_file_limit.h"
#include "socket/loader/component_loader.h"

namespace {

// The title that the failure box shows in place of a title of its own ("error").
const char* const kFailureTitle = "错误";

}  // namespace

int ShowComponentFailure(const char* utf8Message) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kFailureTitle),
                    QString::fromUtf8(utf8Message != nullptr ? utf8Message : ""), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 0;
}

void RunDialogAndEndProcess(MainDialog& dialog) {
    dialog.exec();
    // Component workers and monitors may still run, and a monitor may be waiting for the GUI
    // thread: ending without exit handlers or destructors keeps any of them from holding the
    // process or touching torn-down state. Buffered output, the speed logs' included, is kept.
    std::fflush(nullptr);
    std::_Exit(0);
}

int RunSpeedTestProgram(int& argc, char** argv) {
    // Every client of a server is an open file: take all the system allows.
    RaiseOpenFileLimit();
    QApplication application(argc, argv);
    SetComponentFailureReport(&ShowComponentFailure);
    LoadSocketComponent();

    MainDialog dialog;
    RunDialogAndEndProcess(dialog);
}

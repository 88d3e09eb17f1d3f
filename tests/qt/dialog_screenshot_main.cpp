// Renders the main dialog as it looks at start into a PNG file (the README's screenshot), without
// a display: `qt_dialog_screenshot OUT.png`.
#include <cstdio>

#include <QApplication>
#include <QPixmap>

#include "app/qt/main_dialog.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qt_dialog_screenshot OUT.png\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    MainDialog dialog;
    const QPixmap image = dialog.grab();
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "qt_dialog_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

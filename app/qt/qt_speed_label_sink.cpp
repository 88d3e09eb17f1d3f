#include "app/qt/qt_speed_label_sink.h"

#include <QThread>

QtSpeedLabelSink::QtSpeedLabelSink(QLabel* serverSpeedLabel, QLabel* clientSpeedLabel)
    : serverSpeedLabel_(serverSpeedLabel), clientSpeedLabel_(clientSpeedLabel) {}

void QtSpeedLabelSink::ShowSpeedText(SpeedSide side, const std::string& utf8Text) {
    // No exception reaches the monitor: a text that cannot be handed over is dropped.
    try {
        const QString text = QString::fromStdString(utf8Text);
        // A blocking hand-over to the thread that makes it would wait for itself for ever.
        if (QThread::currentThread() == thread()) {
            SetLabelText(side, text);
            return;
        }
        // Once the GUI thread no longer serves events (the window has closed), this call waits
        // until the process ends, which follows at once; it never touches a widget from this thread.
        QMetaObject::invokeMethod(
            this, [this, side, text] { SetLabelText(side, text); }, Qt::BlockingQueuedConnection);
    } catch (...) {
    }
}

void QtSpeedLabelSink::SetLabelText(SpeedSide side, const QString& text) {
    QLabel* label = side == SpeedSide::Server ? serverSpeedLabel_.data() : clientSpeedLabel_.data();
    if (label != nullptr) {
        label->setText(text);
    }
}

#pragma once
#include <QLabel>
#include <QObject>
#include <QPointer>

#include "measure/speed_label.h"

// Hands the monitors' label texts to the GUI thread. A monitor's call returns once the label shows
// the new text, so a monitor waits while the GUI thread is busy, as it does with the Windows
// program's cross-thread window text.
//
// Create it on the GUI thread. It must outlive every monitor that may still call it: the main
// dialog keeps it until its sessions' monitors have ended. The labels may go first; their texts
// are then dropped.
class QtSpeedLabelSink : public QObject, public SpeedLabelSink {
public:
    QtSpeedLabelSink(QLabel* serverSpeedLabel, QLabel* clientSpeedLabel);

    void ShowSpeedText(SpeedSide side, const std::string& utf8Text) override;

private:
    // GUI thread only.
    void SetLabelText(SpeedSide side, const QString& text);

    QPointer<QLabel> serverSpeedLabel_;
    QPointer<QLabel> clientSpeedLabel_;
};

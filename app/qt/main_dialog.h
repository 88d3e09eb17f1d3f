#pragma once
#include <QDialog>
#include <QVector>

#include <memory>

#include "app/dialog_commands.h"
#include "app/qt/qt_dialog_view.h"
#include "app/qt/qt_speed_label_sink.h"

class QKeyEvent;
class QShowEvent;
class QLabel;

// The main dialog: the Server group and the Client group at the fixed pixel positions of the
// control table, with the buttons running the shared commands. It is built hidden; the shared
// start-up command has run when the constructor returns. It holds the server and client sessions
// that its buttons run, and the hand-over of their label texts.
class MainDialog : public QDialog {
    Q_OBJECT

public:
    explicit MainDialog(QWidget* parent = nullptr);
    // Stops what still runs and serves the monitors' last label texts until they have ended. The
    // program itself never gets here: it ends without stopping anything.
    ~MainDialog() override;

    // The controls in the order of the table, which is their creation and Tab order.
    const QVector<QWidget*>& Controls() const { return controls_; }
    // The control with the given id; for the id that both group boxes share, the second one.
    QWidget* Control(int controlId) const;
    QLabel* ServerSpeedLabel() const;
    QLabel* ClientSpeedLabel() const;
    DialogSessions& Sessions() { return *sessions_; }

protected:
    // Enter and Escape never close the dialog; Enter presses the focused button and nothing else.
    void keyPressEvent(QKeyEvent* event) override;
    // The frame is known once the window exists: the first show centres the window again with it.
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void CentreOnPrimaryScreen();

    QtDialogView view_;
    QVector<QWidget*> controls_;
    // The sink outlives the sessions, whose monitors hand it their texts to the very end.
    std::unique_ptr<QtSpeedLabelSink> labelSink_;
    std::unique_ptr<DialogSessions> sessions_;
    bool centredWithFrame_ = false;
};

#pragma once
#include <QDialog>
#include <QVector>

#include "app/qt/qt_dialog_view.h"

class QKeyEvent;
class QShowEvent;
class QLabel;

// The main dialog: the Server group and the Client group at the fixed pixel positions of the
// control table, with the buttons running the shared commands. It is built hidden; the shared
// start-up command has run when the constructor returns.
class MainDialog : public QDialog {
    Q_OBJECT

public:
    explicit MainDialog(QWidget* parent = nullptr);

    // The controls in the order of the table, which is their creation and Tab order.
    const QVector<QWidget*>& Controls() const { return controls_; }
    // The control with the given id; for the id that both group boxes share, the second one.
    QWidget* Control(int controlId) const;
    QLabel* ServerSpeedLabel() const;
    QLabel* ClientSpeedLabel() const;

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
    bool centredWithFrame_ = false;
};

#include "app/qt/main_dialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>

#include "app/control_table.h"
#include "app/default_port_text.h"
#include "app/qt/dialog_font.h"

namespace {

// The speed labels draw blue text straight onto the dialog's background, so a shorter text leaves
// nothing of the longer one behind: the label paints no background of its own.
void MakeSpeedLabelLook(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
    label->setAutoFillBackground(false);
}

QWidget* CreateControl(const ControlSpec& spec, const QString& text, QWidget* parent) {
    switch (spec.kind) {
        case ControlKind::GroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::Label:
        case ControlKind::SpeedLabel: {
            auto* label = new QLabel(text, parent);
            // Texts are shown as they stand, never read as markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (spec.kind == ControlKind::SpeedLabel) {
                MakeSpeedLabelLook(label);
            }
            return label;
        }
        case ControlKind::TextBox:
            return new QLineEdit(text, parent);
        case ControlKind::Button: {
            auto* button = new QPushButton(text, parent);
            // The dialog has no default button: Enter presses only the button that has the focus
            // (keyPressEvent), never one elsewhere.
            button->setAutoDefault(false);
            button->setDefault(false);
            return button;
        }
    }
    return nullptr;
}

}  // namespace

MainDialog::MainDialog(QWidget* parent)
    // The window manager is told exactly which buttons to draw (CustomizeWindowHint keeps Qt from
    // adding its defaults): a title with the close button, as the Windows dialog has, and no
    // minimise or maximise button. The fixed size below takes away resizing and maximising.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QString::fromUtf8(kDialogTitle));
    setFont(DialogFont());
    const QIcon icon(QStringLiteral(":/icons/zanthe-speedtest.png"));
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    setFixedSize(kClientWidth, kClientHeight);
    CentreOnPrimaryScreen();
    CreateControls();
    labelSink_ = std::make_unique<QtSpeedLabelSink>(ServerSpeedLabel(), ClientSpeedLabel());
    sessions_ = std::make_unique<DialogSessions>(labelSink_.get());
    OnInitDialog(view_);
}

MainDialog::~MainDialog() {
    if (sessions_->server.Listening()) sessions_->server.Stop();
    if (sessions_->client.Running()) sessions_->client.Stop();
    // A monitor's last label hand-over waits for this thread, so it is served here until both
    // monitors have ended; joining them then cannot wait for ever.
    while (sessions_->server.MonitorRunning() || sessions_->client.MonitorRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    sessions_.reset();
}

void MainDialog::CreateControls() {
    // The default port is drawn once, and both boxes show it.
    const std::string defaultPortText = NumberText(RandomInRange(1500, 50000));
    QWidget* previousFocusable = nullptr;
    for (const ControlSpec& spec : kControls) {
        const QString text = QString::fromStdString(InitialControlText(spec, defaultPortText));
        QWidget* control = CreateControl(spec, text, this);
        // The list stays aligned with the table even for a control that could not be made.
        controls_.append(control);
        if (control == nullptr) {
            continue;
        }
        control->setGeometry(spec.x, spec.y, spec.width, spec.height);
        const bool focusable = spec.kind == ControlKind::TextBox || spec.kind == ControlKind::Button;
        if (focusable) {
            control->setFocusPolicy(Qt::StrongFocus);
            if (previousFocusable != nullptr) {
                setTabOrder(previousFocusable, control);
            }
            previousFocusable = control;
        } else {
            control->setFocusPolicy(Qt::NoFocus);
        }
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            const int id = spec.id;
            connect(button, &QPushButton::clicked, this, [this, id] {
                // No exception may leave a slot into the event loop; a command that fails that
                // way is dropped like a failed start.
                try {
                    OnCommand(view_, *sessions_, id);
                } catch (...) {
                }
            });
        }
        view_.AddControl(spec.id, control);
    }
}

void MainDialog::CentreOnPrimaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // Before the window first exists its frame is not known, and the frame's size is the client
    // size; the first show centres it again with the frame (showEvent).
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

QWidget* MainDialog::Control(int controlId) const {
    QWidget* found = nullptr;
    for (int i = 0; i < kControlCount && i < controls_.size(); ++i) {
        if (kControls[i].id == controlId) {
            found = controls_[i];
        }
    }
    return found;
}

QLabel* MainDialog::ServerSpeedLabel() const { return qobject_cast<QLabel*>(Control(ID_SERVER_SPEED)); }

QLabel* MainDialog::ClientSpeedLabel() const { return qobject_cast<QLabel*>(Control(ID_CLIENT_SPEED)); }

void MainDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!centredWithFrame_) {
        centredWithFrame_ = true;
        CentreOnPrimaryScreen();
    }
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter presses the focused button, as Space does and as in a Windows dialog. A held key
            // presses it once: a button that its press disables hands the focus on, at times to
            // another button (the server's Stop to the client's), which the repeats must not press.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                button != nullptr && button->isEnabled() && !event->isAutoRepeat()) {
                button->click();
            }
            event->accept();
            return;
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

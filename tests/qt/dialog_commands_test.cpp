// The Qt dialog's buttons and keys over the real engine and component, on 127.0.0.1 only. The
// address box never keeps its default text while a key or button could start a client.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/control_table.h"
#include "app/default_port_text.h"
#include "app/qt/main_dialog.h"
#include "platform/program_directory.h"
#include "socket/loader/component_loader.h"
#include "tests/support/test_net.h"

namespace {

// The enabled state of the six controls that the commands change, in table order.
const QList<int> kCommandControls = {ID_PORT_EDIT, ID_LISTEN, ID_SERVER_STOP, ID_ADDR_EDIT, ID_TEST, ID_CLIENT_STOP};
using Enabled = QList<bool>;
const Enabled kBothIdle = {true, true, false, true, true, false};
const Enabled kListeningClientIdle = {false, false, true, true, true, false};
const Enabled kBothRunning = {false, false, true, false, false, true};

// Setups of the ports that a row's commands meet.
enum class Ports { OwnServer, PortTaken, NothingListening };

// True when the speed label's text shows a current speed other than 0.
bool ShowsCurrentSpeed(const QLabel* label) {
    static const QRegularExpression form(QStringLiteral("^当前速度:(.*)/S,平均速度:.*/S$"));
    const QRegularExpressionMatch match = form.match(label->text());
    return match.hasMatch() && match.captured(1).contains(QRegularExpression(QStringLiteral("[1-9]")));
}

}  // namespace

Q_DECLARE_METATYPE(Ports)

class DialogCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(logDirectory_.isValid());
        // The component file and the speed logs go to a folder of this test's own.
        SetProgramDirectoryForTesting(logDirectory_.path().toStdString() + "/");
        QVERIFY(TryLoadSocketComponent());
    }

    void init() {
        RandomState = 0xFFFFFFFFu;
        dialog_ = std::make_unique<MainDialog>();
        // Loopback only, before any key or button can act on the boxes.
        port_ = testnet::FreeLoopbackPort();
        QVERIFY(port_ != 0);
        SetBoxes(port_, port_);
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    }

    void cleanup() {
        // Both sides stop, and their monitors end while the GUI thread serves their last label text.
        for (int stop : {ID_CLIENT_STOP, ID_SERVER_STOP}) {
            if (dialog_->Control(stop)->isEnabled()) Click(stop);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !dialog_->Sessions().server.MonitorRunning() && !dialog_->Sessions().client.MonitorRunning(), 10000);
        dialog_.reset();
    }

    void commandsSetTheEnabledStates_data() {
        QTest::addColumn<Ports>("ports");
        QTest::addColumn<QList<int>>("commands");
        QTest::addColumn<Enabled>("enabled");
        const Ports own = Ports::OwnServer;
        QTest::newRow("at start") << own << QList<int>{} << kBothIdle;
        QTest::newRow("listen") << own << QList<int>{ID_LISTEN} << kListeningClientIdle;
        QTest::newRow("listen, stop") << own << QList<int>{ID_LISTEN, ID_SERVER_STOP} << kBothIdle;
        QTest::newRow("listen, stop, listen")
            << own << QList<int>{ID_LISTEN, ID_SERVER_STOP, ID_LISTEN} << kListeningClientIdle;
        QTest::newRow("listen, test") << own << QList<int>{ID_LISTEN, ID_TEST} << kBothRunning;
        QTest::newRow("listen, test, client stop")
            << own << QList<int>{ID_LISTEN, ID_TEST, ID_CLIENT_STOP} << kListeningClientIdle;
        QTest::newRow("listen, test, server stop")
            << own << QList<int>{ID_LISTEN, ID_TEST, ID_SERVER_STOP} << Enabled{true, true, false, false, false, true};
        QTest::newRow("all stopped") << own << QList<int>{ID_LISTEN, ID_TEST, ID_CLIENT_STOP, ID_SERVER_STOP}
                                     << kBothIdle;
        QTest::newRow("test again after stop")
            << own << QList<int>{ID_LISTEN, ID_TEST, ID_CLIENT_STOP, ID_TEST} << kBothRunning;
        QTest::newRow("listen on a taken port") << Ports::PortTaken << QList<int>{ID_LISTEN} << kBothIdle;
        QTest::newRow("test with nothing listening") << Ports::NothingListening << QList<int>{ID_TEST} << kBothIdle;
    }
    void commandsSetTheEnabledStates() {
        QFETCH(Ports, ports);
        QFETCH(QList<int>, commands);
        QFETCH(Enabled, enabled);
        // The test's socket holds its port on 0.0.0.0, so a server cannot listen there.
        testnet::ListeningPort taken(testnet::ListenOn::kAnyAddress);
        // Held until the row ends, so that nothing can start listening there before the Test.
        testnet::RefusingPort refusing;
        if (ports == Ports::PortTaken) {
            QVERIFY(taken.Port() != 0);
            SetBoxes(taken.Port(), port_);
        } else if (ports == Ports::NothingListening) {
            QVERIFY(refusing.Port() != 0);
            SetBoxes(port_, refusing.Port());
        }
        bool listenedBefore = false;
        for (int command : commands) {
            QVERIFY2(dialog_->Control(command)->isEnabled(), "a command of the row is disabled");
            // A later Listen must take the row's port again, so only the first one may move on.
            if (command == ID_LISTEN && ports == Ports::OwnServer && !listenedBefore) {
                ClickListenOnFreePort();
                listenedBefore = true;
            } else {
                Click(command);
            }
        }
        QCOMPARE(EnabledStates(), enabled);
        for (int other : {ID_PORT_LABEL, ID_SERVER_SPEED, ID_ADDR_LABEL, ID_CLIENT_SPEED}) {
            QVERIFY(dialog_->Control(other)->isEnabled());
        }
    }

    void listenThenTestShowsBothSpeeds() {
        ClickListenOnFreePort();
        Click(ID_TEST);
        QCOMPARE(EnabledStates(), kBothRunning);
        QTRY_VERIFY_WITH_TIMEOUT(
            ShowsCurrentSpeed(dialog_->ServerSpeedLabel()) && ShowsCurrentSpeed(dialog_->ClientSpeedLabel()), 8000);
    }

    // Escape anywhere, and Enter in a text box, press nothing and close nothing.
    void keysThatDoNothing_data() {
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("key");
        const QList<QPair<const char*, int>> boxes = {{"port box", ID_PORT_EDIT}, {"address box", ID_ADDR_EDIT}};
        const QList<QPair<const char*, int>> keys = {
            {"Escape", Qt::Key_Escape}, {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}};
        for (const auto& box : boxes) {
            for (const auto& key : keys) {
                QTest::addRow("%s in %s", key.first, box.first) << box.second << key.second;
            }
        }
        QTest::addRow("Escape on listen") << int(ID_LISTEN) << int(Qt::Key_Escape);
        QTest::addRow("Escape on test") << int(ID_TEST) << int(Qt::Key_Escape);
    }
    void keysThatDoNothing() {
        QFETCH(int, focus);
        QFETCH(int, key);
        const ButtonClicks clicks(*dialog_);
        QSignalSpy finished(dialog_.get(), &QDialog::finished);
        FocusOn(focus);

        QTest::keyClick(dialog_->Control(focus), Qt::Key(key));
        QTest::qWait(50);
        QVERIFY(dialog_->isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(clicks.Counts(), QList<int>({0, 0, 0, 0}));
        QCOMPARE(EnabledStates(), kBothIdle);
    }

    // Return, and Enter on the keypad, press the focused button once, as Space does; the dialog
    // stays open. The row's commands before the key bring its button into play.
    void enterPressesTheFocusedButton_data() {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<Enabled>("enabled");
        QTest::newRow("Return on listen")
            << QList<int>{} << int(ID_LISTEN) << int(Qt::Key_Return) << kListeningClientIdle;
        QTest::newRow("Enter on listen") << QList<int>{} << int(ID_LISTEN) << int(Qt::Key_Enter)
                                         << kListeningClientIdle;
        QTest::newRow("Return on server stop")
            << QList<int>{ID_LISTEN} << int(ID_SERVER_STOP) << int(Qt::Key_Return) << kBothIdle;
        QTest::newRow("Return on test") << QList<int>{ID_LISTEN} << int(ID_TEST) << int(Qt::Key_Return) << kBothRunning;
        QTest::newRow("Enter on client stop")
            << QList<int>{ID_LISTEN, ID_TEST} << int(ID_CLIENT_STOP) << int(Qt::Key_Enter) << kListeningClientIdle;
    }
    void enterPressesTheFocusedButton() {
        QFETCH(QList<int>, before);
        QFETCH(int, focus);
        QFETCH(int, key);
        QFETCH(Enabled, enabled);
        for (int command : before) {
            if (command == ID_LISTEN) {
                ClickListenOnFreePort();
            } else {
                Click(command);
            }
        }
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        // A key on Listen listens at port_, which was only free a moment ago: when another program
        // took it first (other tests make thousands of connections beside this one), the server side
        // stays idle and the key is pressed once more on a new port, as ClickListenOnFreePort does.
        for (int attempt = 1;; ++attempt) {
            const ButtonClicks clicks(*dialog_);
            QSignalSpy finished(dialog_.get(), &QDialog::finished);
            FocusOn(focus);
            QTest::keyClick(dialog_->Control(focus), Qt::Key(key), modifiers);
            const bool portTaken = focus == ID_LISTEN && !dialog_->Control(ID_SERVER_STOP)->isEnabled() &&
                                   clicks.Counts().value(0) == 1;
            const std::uint16_t next = portTaken && attempt < 5 ? testnet::FreeLoopbackPort() : 0;
            if (next != 0) {
                port_ = next;
                SetBoxes(port_, port_);
                continue;
            }
            QCOMPARE(EnabledStates(), enabled);
            QList<int> expectedClicks;
            for (int id : {ID_LISTEN, ID_SERVER_STOP, ID_TEST, ID_CLIENT_STOP}) expectedClicks.append(id == focus ? 1 : 0);
            QCOMPARE(clicks.Counts(), expectedClicks);
            QVERIFY(dialog_->isVisible());
            QCOMPARE(finished.count(), 0);
            return;
        }
    }

    // A held Return presses the focused button once. With both sides running, the server's Stop
    // hands its focus on to the client's Stop, which the key's repeats must not press as well.
    void heldReturnPressesOnce() {
        ClickListenOnFreePort();
        Click(ID_TEST);
        QCOMPARE(EnabledStates(), kBothRunning);
        const ButtonClicks clicks(*dialog_);
        FocusOn(ID_SERVER_STOP);
        for (bool repeat : {false, true, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &release);
        QCOMPARE(clicks.Counts(), QList<int>({0, 1, 0, 0}));
        QCOMPARE(EnabledStates(), Enabled({true, true, false, false, false, true}));
    }

private:
    void SetBoxes(std::uint16_t listenPort, std::uint16_t testPort) {
        qobject_cast<QLineEdit*>(dialog_->Control(ID_PORT_EDIT))->setText(QString::number(listenPort));
        qobject_cast<QLineEdit*>(dialog_->Control(ID_ADDR_EDIT))->setText(QStringLiteral("127.0.0.1:%1").arg(testPort));
    }

    // The clicked signals of the four buttons, in the order Listen, server Stop, Test, client Stop.
    class ButtonClicks {
    public:
        explicit ButtonClicks(const MainDialog& dialog) {
            for (int id : {ID_LISTEN, ID_SERVER_STOP, ID_TEST, ID_CLIENT_STOP}) {
                spies_.append(std::make_shared<QSignalSpy>(qobject_cast<QPushButton*>(dialog.Control(id)),
                                                           &QPushButton::clicked));
            }
        }
        QList<int> Counts() const {
            QList<int> counts;
            for (const auto& spy : spies_) counts.append(int(spy->count()));
            return counts;
        }

    private:
        QList<std::shared_ptr<QSignalSpy>> spies_;
    };

    void FocusOn(int id) {
        dialog_->Control(id)->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), dialog_->Control(id));
    }

    void Click(int buttonId) { QTest::mouseClick(dialog_->Control(buttonId), Qt::LeftButton); }

    // Clicks Listen at port_. That port was only free a moment ago: when another program took it
    // first, the server side stays idle and the click is repeated on a new port, which both boxes
    // follow. A dialog that cannot listen at all still fails the caller's checks after the last try.
    void ClickListenOnFreePort() {
        for (int attempt = 1;; ++attempt) {
            Click(ID_LISTEN);
            if (dialog_->Control(ID_SERVER_STOP)->isEnabled() || attempt == 5) return;
            const std::uint16_t next = testnet::FreeLoopbackPort();
            if (next != 0) {
                port_ = next;
                SetBoxes(port_, port_);
            }
        }
    }

    Enabled EnabledStates() const {
        Enabled states;
        for (int id : kCommandControls) states.append(dialog_->Control(id)->isEnabled());
        return states;
    }

    QTemporaryDir logDirectory_;
    std::unique_ptr<MainDialog> dialog_;
    std::uint16_t port_ = 0;
};

QTEST_MAIN(DialogCommandsTest)
#include "dialog_commands_test.moc"

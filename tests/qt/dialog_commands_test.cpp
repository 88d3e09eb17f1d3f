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
#include "app/input_rules.h"
#include "app/qt/main_dialog.h"
#include "app/qt/qt_speed_label_sink.h"
#include "platform/program_directory.h"
#include "socket/loader/component_loader.h"
#include "speedtest/monitors.h"
#include "tests/support/test_net.h"

namespace {

// The enabled state of the six controls that the commands change, in table order.
const QList<int> kCommandControls = {ID_PORT_EDIT, ID_LISTEN,    ID_SERVER_STOP,
                                     ID_ADDR_EDIT, ID_TEST,      ID_CLIENT_STOP};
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
        sink_ = std::make_unique<QtSpeedLabelSink>(dialog_->ServerSpeedLabel(), dialog_->ClientSpeedLabel());
        SetSpeedLabelSink(sink_.get());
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
        QTRY_VERIFY_WITH_TIMEOUT(WaitForMonitorsToEnd(20), 10000);
        SetSpeedLabelSink(nullptr);
        sink_.reset();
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
        QTest::newRow("listen, stop, listen") << own << QList<int>{ID_LISTEN, ID_SERVER_STOP, ID_LISTEN}
                                              << kListeningClientIdle;
        QTest::newRow("listen, test") << own << QList<int>{ID_LISTEN, ID_TEST} << kBothRunning;
        QTest::newRow("listen, test, client stop") << own << QList<int>{ID_LISTEN, ID_TEST, ID_CLIENT_STOP}
                                                   << kListeningClientIdle;
        QTest::newRow("listen, test, server stop") << own << QList<int>{ID_LISTEN, ID_TEST, ID_SERVER_STOP}
                                                   << Enabled{true, true, false, false, false, true};
        QTest::newRow("all stopped") << own
                                     << QList<int>{ID_LISTEN, ID_TEST, ID_CLIENT_STOP, ID_SERVER_STOP}
                                     << kBothIdle;
        QTest::newRow("test again after stop")
            << own << QList<int>{ID_LISTEN, ID_TEST, ID_CLIENT_STOP, ID_TEST} << kBothRunning;
        QTest::newRow("listen on a taken port") << Ports::PortTaken << QList<int>{ID_LISTEN} << kBothIdle;
        QTest::newRow("test with nothing listening") << Ports::NothingListening << QList<int>{ID_TEST}
                                                     << kBothIdle;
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
        QTRY_VERIFY_WITH_TIMEOUT(ShowsCurrentSpeed(dialog_->ServerSpeedLabel()) &&
                                     ShowsCurrentSpeed(dialog_->ClientSpeedLabel()),
                                 8000);
    }

    void enterAndEscapeDoNothing_data() {
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("key");
        const QList<QPair<const char*, int>> focuses = {
            {"port box", ID_PORT_EDIT}, {"listen", ID_LISTEN}, {"address box", ID_ADDR_EDIT}, {"test", ID_TEST}};
        const QList<QPair<const char*, int>> keys = {
            {"Escape", Qt::Key_Escape}, {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}};
        for (const auto& focus : focuses) {
            for (const auto& key : keys) {
                QTest::addRow("%s in %s", key.first, focus.first) << focus.second << key.second;
            }
        }
    }
    void enterAndEscapeDoNothing() {
        QFETCH(int, focus);
        QFETCH(int, key);
        QList<std::shared_ptr<QSignalSpy>> clicks;
        for (QWidget* control : dialog_->Controls()) {
            if (auto* button = qobject_cast<QPushButton*>(control)) {
                clicks.append(std::make_shared<QSignalSpy>(button, &QPushButton::clicked));
            }
        }
        QSignalSpy finished(dialog_.get(), &QDialog::finished);
        dialog_->Control(focus)->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), dialog_->Control(focus));

        QTest::keyClick(dialog_->Control(focus), Qt::Key(key));
        QTest::qWait(50);
        QVERIFY(dialog_->isVisible());
        QCOMPARE(finished.count(), 0);
        for (const auto& spy : clicks) QCOMPARE(spy->count(), 0);
        QCOMPARE(EnabledStates(), kBothIdle);
    }

private:
    void SetBoxes(std::uint16_t listenPort, std::uint16_t testPort) {
        qobject_cast<QLineEdit*>(dialog_->Control(ID_PORT_EDIT))->setText(QString::number(listenPort));
        qobject_cast<QLineEdit*>(dialog_->Control(ID_ADDR_EDIT))
            ->setText(QStringLiteral("127.0.0.1:%1").arg(testPort));
    }

    void Click(int buttonId) {
        QTest::mouseClick(dialog_->Control(buttonId), Qt::LeftButton);
    }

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
    std::unique_ptr<QtSpeedLabelSink> sink_;
    std::uint16_t port_ = 0;
};

QTEST_MAIN(DialogCommandsTest)
#include "dialog_commands_test.moc"

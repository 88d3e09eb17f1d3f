// The Qt main dialog as the user sees it: window, font, controls, Tab order, the speed labels'
// look and hand-over, and the component failure box. Nothing here starts a server or a client.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/control_table.h"
#include "app/default_port_text.h"
#include "app/qt/dialog_font.h"
#include "app/qt/main_dialog.h"
#include "app/qt/qt_speed_label_sink.h"
#include "app/qt/startup.h"
#include "socket/loader/component_loader.h"

namespace {

// The long text must be clearly wider than the short one: shorterSpeedTextLeavesNoTrace looks for
// leftovers in the strip that only the long one reaches.
const char* const kLongSpeedText = "当前速度:1023 bytes/S,平均速度:1023 bytes/S";
const char* const kShortSpeedText = "当前速度:0/S";

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// A monitor stand-in: a thread that hands one text to the sink and records when the call returns.
// Whatever happens to the test, the thread is joined only after the GUI thread has served its call.
class SinkCaller {
public:
    // The thread keeps its own copy of the text but only a reference to the sink, so the sink must
    // be declared before the caller and outlive it.
    SinkCaller(SpeedLabelSink& sink, SpeedSide side, std::string text)
        : thread_([this, &sink, side, text] {
              sink.ShowSpeedText(side, text);
              returned_ = true;
          }) {}
    // A plain join could deadlock: the thread may be waiting inside the sink for the GUI thread,
    // which would itself be waiting in join. Serving events until the call has returned breaks
    // that circle, also when a failed check leaves the test early.
    ~SinkCaller() {
        while (!returned_) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        thread_.join();
    }
    bool Returned() const { return returned_; }

private:
    // Declared before thread_ so that the flag is initialized before the thread, which writes it,
    // can start.
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

// The limits accept nearly pure blue and reject paler blends at glyph edges. Pure (0, 0, 255)
// counts, while a half-covered pixel on a light grey of 240, about (120, 120, 247), does not.
bool IsSpeedBlue(QRgb pixel) { return qBlue(pixel) >= 200 && qRed(pixel) <= 80 && qGreen(pixel) <= 80; }

}  // namespace

// Qt Test runs the private slots by name, and a slot ending in _data supplies the rows for the
// test it is named after. init() and cleanup() surround each row, so a row that disables buttons
// or destroys the dialog cannot affect the next.
class MainDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Every dialog starts from the process-start state of the generator, as the program does.
        RandomState = 0xFFFFFFFFu;
        dialog_ = std::make_unique<MainDialog>();
    }
    void cleanup() { dialog_.reset(); }

    void windowLooksLikeTheWindowsDialog() {
        MainDialog& dialog = *dialog_;
        QCOMPARE(dialog.windowTitle(), Utf8("Zanthe网络测速器"));
        const Qt::WindowFlags flags = dialog.windowFlags();
        // The window type shares one value with the hint bits, so it is masked out before the
        // comparison.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
        // Equal current, minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(dialog.size(), QSize(560, 350));
        QCOMPARE(dialog.minimumSize(), QSize(560, 350));
        QCOMPARE(dialog.maximumSize(), QSize(560, 350));
        QVERIFY(!dialog.isVisible());

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.rect().size(), QSize(560, 350));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = dialog.frameGeometry();
        // The frame is measured, so a title bar counts towards the centring. One pixel of
        // tolerance absorbs the rounding of integer centres when a width or height is odd.
        QVERIFY2(qAbs(frame.center().x() - area.center().x()) <= 1 && qAbs(frame.center().y() - area.center().y()) <= 1,
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4 in %5x%6")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(area.width())
                                .arg(area.height())));

        const QIcon icon = dialog.windowIcon();
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(48, 48)));
    }

    void fontIsBoldSixteenPointChinese() {
        const QFont font = dialog_->font();
        QCOMPARE(font.pointSize(), 16);
        QCOMPARE(font.weight(), QFont::Bold);
        QVERIFY(!font.italic());
        const QString wanted = DialogFontFamily(QFontDatabase::families());
        // An empty name means that no suitable family is installed. The size, weight and slant
        // have been checked by then; only the checks of the drawn face are skipped.
        if (wanted.isEmpty()) {
            QSKIP("no CJK font installed (fonts-noto-cjk)");
        }
        // The face really drawn is the chosen one and covers the captions.
        const QString drawn = QFontInfo(font).family();
        // Case is ignored because DialogFontFamily returns its own spelling of a name, which can
        // differ from the installed one, as the row "names in another case" shows.
        QCOMPARE(drawn.toLower(), wanted.toLower());
        QVERIFY(QFontDatabase::writingSystems(drawn).contains(QFontDatabase::SimplifiedChinese));
        // Each control is checked by itself, since a font set on a control or by the style would
        // override the one inherited from the dialog.
        for (QWidget* control : dialog_->Controls()) {
            QCOMPARE(QFontInfo(control->font()).family(), drawn);
            QCOMPARE(control->font().pointSize(), 16);
            QVERIFY(control->font().bold());
        }
    }

    void fontFamilyFallsBack_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("chosen");
        // The wanted face is not first in this list, so the row passes only if the choice follows
        // the function's own ranking and not the order of the installed fonts.
        QTest::newRow("the table's face")
            << QStringList{"DejaVu Sans", "微软雅黑", "Noto Sans CJK SC"} << Utf8("微软雅黑");
        QTest::newRow("its English name")
            << QStringList{"Noto Sans CJK SC", "Microsoft YaHei"} << QStringLiteral("Microsoft YaHei");
        QTest::newRow("Noto CJK SC") << QStringList{"DejaVu Sans", "Noto Sans CJK JP", "Noto Sans CJK SC"}
                                     << QStringLiteral("Noto Sans CJK SC");
        QTest::newRow("names in another case") << QStringList{"noto sans cjk sc"} << QStringLiteral("Noto Sans CJK SC");
        QTest::newRow("WenQuanYi") << QStringList{"DejaVu Sans", "WenQuanYi Zen Hei"}
                                   << QStringLiteral("WenQuanYi Zen Hei");
        QTest::newRow("another CJK script") << QStringList{"Noto Sans CJK JP"} << QStringLiteral("Noto Sans CJK JP");
        // With no match the result is an empty string, not some other installed face.
        QTest::newRow("no CJK face") << QStringList{"DejaVu Sans", "Liberation Serif"} << QString();
        QTest::newRow("no face at all") << QStringList{} << QString();
    }
    void fontFamilyFallsBack() {
        QFETCH(QStringList, installed);
        QFETCH(QString, chosen);
        QCOMPARE(DialogFontFamily(installed), chosen);
    }

    void controlsMatchTheTable_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("focusable");
        QTest::addColumn<bool>("enabled");
        const QString group = QStringLiteral("QGroupBox");
        const QString label = QStringLiteral("QLabel");
        const QString edit = QStringLiteral("QLineEdit");
        const QString button = QStringLiteral("QPushButton");
        // The address box ends in the same port that the port box holds, so the two sides match at
        // start.
        const QString address = Utf8(kDefaultServerAddress) + QStringLiteral(":48479");
        // Positions are relative to the dialog, not to the group boxes. The client rows repeat the
        // server rows 170 pixels lower: the groups are at y 8 and 178, the boxes at 56 and 226,
        // the speed labels at 112 and 282. Only the client speed label is narrower, 430 instead of
        // 530.
        QTest::newRow("server group") << 0 << group << Utf8("服务端") << QRect(3, 8, 554, 150) << false << true;
        QTest::newRow("port label") << 1 << label << Utf8("端口:") << QRect(20, 62, 60, 40) << false << true;
        QTest::newRow("port box") << 2 << edit << QStringLiteral("48479") << QRect(80, 56, 240, 40) << true << true;
        QTest::newRow("listen") << 3 << button << Utf8("监听") << QRect(330, 56, 100, 40) << true << true;
        QTest::newRow("server stop") << 4 << button << Utf8("停止") << QRect(440, 56, 100, 40) << true << false;
        QTest::newRow("server speed") << 5 << label << QString() << QRect(20, 112, 530, 40) << false << true;
        QTest::newRow("client group") << 6 << group << Utf8("客户端") << QRect(3, 178, 554, 150) << false << true;
        QTest::newRow("address label") << 7 << label << QStringLiteral("IP:") << QRect(20, 232, 60, 40) << false
                                       << true;
        QTest::newRow("address box") << 8 << edit << address << QRect(80, 226, 240, 40) << true << true;
        QTest::newRow("test") << 9 << button << Utf8("测速") << QRect(330, 226, 100, 40) << true << true;
        QTest::newRow("client stop") << 10 << button << Utf8("停止") << QRect(440, 226, 100, 40) << true << false;
        QTest::newRow("client speed") << 11 << label << QString() << QRect(20, 282, 430, 40) << false << true;
    }
    void controlsMatchTheTable() {
        QFETCH(int, index);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        QFETCH(bool, focusable);
        QFETCH(bool, enabled);
        // The count is compared first, so that the index taken from the row is within the list.
        QCOMPARE(dialog_->Controls().size(), kControlCount);
        QWidget* control = dialog_->Controls().at(index);
        QVERIFY(control != nullptr);
        // The dialog is the direct parent of the group boxes' apparent contents too, which is what
        // makes the geometry below relative to the dialog.
        QCOMPARE(control->parentWidget(), dialog_.get());
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
        QString shown;
        // The four classes do not derive from one another, so at most one cast succeeds. A control
        // of another class has already failed the class name check.
        if (auto* g = qobject_cast<QGroupBox*>(control)) shown = g->title();
        if (auto* l = qobject_cast<QLabel*>(control)) shown = l->text();
        if (auto* e = qobject_cast<QLineEdit*>(control)) shown = e->text();
        if (auto* b = qobject_cast<QPushButton*>(control)) {
            shown = b->text();
            // Qt makes push buttons in a dialog auto-default unless told otherwise, and Enter in a
            // text box would then press one of them.
            QVERIFY(!b->autoDefault());
            QVERIFY(!b->isDefault());
        }
        QCOMPARE(shown, text);
        QCOMPARE(control->geometry(), geometry);
        // The policy is independent of the enabled state: the Stop buttons are focusable although
        // they start disabled.
        QCOMPARE(control->focusPolicy() != Qt::NoFocus, focusable);
        QCOMPARE(control->isEnabled(), enabled);
    }

    void tabMovesThroughEnabledControlsInTableOrder_data() {
        QTest::addColumn<QList<int>>("disabled");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QList<int>>("visited");
        // At start both Stop buttons are disabled.
        QTest::newRow("at start") << QList<int>{} << int(ID_PORT_EDIT) << false
                                  << QList<int>{ID_LISTEN, ID_ADDR_EDIT, ID_TEST, ID_PORT_EDIT};
        // The same circle as the row before, walked the other way. Each row ends on its starting
        // control, which also proves that the order wraps round.
        QTest::newRow("at start, Shift+Tab")
            << QList<int>{} << int(ID_PORT_EDIT) << true << QList<int>{ID_TEST, ID_ADDR_EDIT, ID_LISTEN, ID_PORT_EDIT};
        QTest::newRow("listening") << QList<int>{ID_PORT_EDIT, ID_LISTEN} << int(ID_SERVER_STOP) << false
                                   << QList<int>{ID_ADDR_EDIT, ID_TEST, ID_SERVER_STOP};
        // Only the client runs here, so its Stop is enabled and visited, while the server's Stop
        // stays disabled and is passed over.
        QTest::newRow("testing") << QList<int>{ID_ADDR_EDIT, ID_TEST} << int(ID_PORT_EDIT) << false
                                 << QList<int>{ID_LISTEN, ID_CLIENT_STOP, ID_PORT_EDIT};
        QTest::newRow("both running") << QList<int>{ID_PORT_EDIT, ID_LISTEN, ID_ADDR_EDIT, ID_TEST}
                                      << int(ID_SERVER_STOP) << false << QList<int>{ID_CLIENT_STOP, ID_SERVER_STOP};
    }
    void tabMovesThroughEnabledControlsInTableOrder() {
        QFETCH(QList<int>, disabled);
        QFETCH(int, start);
        QFETCH(bool, backwards);
        QFETCH(QList<int>, visited);
        MainDialog& dialog = *dialog_;
        // The running states as the commands leave them, without starting anything.
        const bool serverRunning = disabled.contains(ID_LISTEN);
        // A row lists only the controls that a running side disables; the state of each Stop
        // button follows from whether its side's start button is in that list.
        const bool clientRunning = disabled.contains(ID_TEST);
        dialog.Control(ID_SERVER_STOP)->setEnabled(serverRunning);
        dialog.Control(ID_CLIENT_STOP)->setEnabled(clientRunning);
        for (int id : disabled) dialog.Control(id)->setEnabled(false);

        dialog.show();
        // Qt reports a focus widget only while the window is active, so the wait has to come
        // before the focus is set and read.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.Control(start)->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), dialog.Control(start));
        QList<int> seen;
        for (int i = 0; i < visited.size(); ++i) {
            // Each key goes to the control that the previous key reached, so one wrong step shows
            // in the rest of the list. Qt delivers Shift+Tab as its own key, Backtab, with the
            // Shift modifier.
            QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            // Controls() and kControls share their order, so a widget's position gives its ID.
            // Focus outside the table leaves -1, which no row expects.
            int id = -1;
            for (int k = 0; k < kControlCount; ++k) {
                if (dialog.Controls().at(k) == QApplication::focusWidget()) id = kControls[k].id;
            }
            seen.append(id);
        }
        QCOMPARE(seen, visited);
    }

    // The speed labels draw blue on the dialog's own background, and a shorter text leaves no
    // remains of a longer one in what the window shows.
    void shorterSpeedTextLeavesNoTrace() {
        MainDialog& dialog = *dialog_;
        QLabel* label = dialog.ServerSpeedLabel();
        QVERIFY(label != nullptr);
        QVERIFY(!label->autoFillBackground());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // What the window shows: the offscreen platform's backing store.
        auto windowImage = [&dialog] {
            // This reads what has already been painted. Rendering the widget afresh with grab()
            // would hide leftovers of an older text. The fixed format makes pixel values
            // comparable.
            return dialog.screen()->grabWindow(dialog.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QRect box = label->geometry();
        // Suppose the short text is 150 pixels wide. The label starts at x 20 and is 530 wide, so
        // the tail runs from 174 to 545, which leaves 4 pixels after the text and 4 before the
        // label's right edge.
        const int shortWidth = label->fontMetrics().horizontalAdvance(Utf8(kShortSpeedText));
        // The part of the label that the long text covers and the short one does not.
        const QRect tail(box.x() + shortWidth + 4, box.y(), box.width() - shortWidth - 8, box.height());
        const QRect head(box.x(), box.y(), shortWidth, box.height());
        // QRect's bottom() and right() are the last row and column inside the area, hence the
        // inclusive loops.
        auto countBlue = [](const QImage& image, const QRect& area) {
            int blue = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) blue += IsSpeedBlue(image.pixel(x, y)) ? 1 : 0;
            return blue;
        };
        // A spot of plain background in the server group, left of the label: what the label's
        // own background must look like.
        const QPoint plain(10, 130);

        label->setText(Utf8(kLongSpeedText));
        // This proves that the long text really reached the tail. Without it, the later check for
        // no blue could pass on a label that had never drawn there.
        QTRY_VERIFY(countBlue(windowImage(), tail) > 20);

        label->setText(Utf8(kShortSpeedText));
        // setText only schedules a repaint, so the picture is polled until the new text has been
        // drawn.
        QTRY_VERIFY(countBlue(windowImage(), tail) == 0);
        // One picture serves all the remaining checks, so background, tail and head come from the
        // same moment.
        const QImage image = windowImage();
        const QRgb background = image.pixel(plain);
        // Exact equality is stricter than the blue count: it also catches pale edge pixels that
        // IsSpeedBlue ignores, and a label background that differs from the group's.
        for (int y = tail.top(); y <= tail.bottom(); ++y)
            for (int x = tail.left(); x <= tail.right(); ++x)
                QVERIFY2(image.pixel(x, y) == background, qPrintable(QStringLiteral("pixel %1,%2 is %3, background %4")
                                                                         .arg(x)
                                                                         .arg(y)
                                                                         .arg(image.pixel(x, y), 0, 16)
                                                                         .arg(background, 0, 16)));
        // The short text must itself be visible, or a label that went blank would pass the checks
        // above.
        QVERIFY(countBlue(image, head) > 20);
    }

    // A monitor's call returns only once the label shows its text, so it waits for a busy GUI thread.
    void sinkWaitsUntilTheLabelHasTheText() {
        QtSpeedLabelSink sink(dialog_->ServerSpeedLabel(), dialog_->ClientSpeedLabel());
        // It starts as true, the failing value, so the check after the block depends on a real
        // reading.
        bool returnedWhileBusy = true;
        {
            SinkCaller caller(sink, SpeedSide::Client, kLongSpeedText);
            // The GUI thread is busy and serves no events meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The flag is read before any event is served, because the polling below is what lets
            // the waiting call finish.
            returnedWhileBusy = caller.Returned();
            QVERIFY(dialog_->ClientSpeedLabel()->text().isEmpty());
            // QTRY processes events between its tries, so the GUI thread can now set the text and
            // release the caller.
            QTRY_VERIFY_WITH_TIMEOUT(caller.Returned(), 5000);
        }
        QVERIFY(!returnedWhileBusy);
        QCOMPARE(dialog_->ClientSpeedLabel()->text(), Utf8(kLongSpeedText));
        QVERIFY(dialog_->ServerSpeedLabel()->text().isEmpty());
    }

    void sinkCalledOnTheGuiThreadSetsAtOnce() {
        QtSpeedLabelSink sink(dialog_->ServerSpeedLabel(), dialog_->ClientSpeedLabel());
        // Here the caller is the GUI thread itself, and waiting for it to serve an event would
        // never end. The text is compared with no event loop run in between, so it must have been
        // set directly.
        sink.ShowSpeedText(SpeedSide::Server, kShortSpeedText);
        QCOMPARE(dialog_->ServerSpeedLabel()->text(), Utf8(kShortSpeedText));
        QVERIFY(dialog_->ClientSpeedLabel()->text().isEmpty());
    }

    void sinkDropsTextsOnceTheLabelsAreGone() {
        QtSpeedLabelSink sink(dialog_->ServerSpeedLabel(), dialog_->ClientSpeedLabel());
        // Destroying the dialog deletes both labels while the sink still exists. A call made
        // afterwards must return without needing them; cleanup() then resets a pointer that is
        // already empty.
        dialog_.reset();
        SinkCaller caller(sink, SpeedSide::Server, kShortSpeedText);
        QTRY_VERIFY_WITH_TIMEOUT(caller.Returned(), 5000);
    }

    // The failure box is found and closed by a timer here, as a user would close it.
    void componentFailureShowsTheMessage() {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Like NoIcon above, this starts with the value that fails below, so a box that was never
        // found cannot pass.
        bool hadParent = true;
        int boxesSeen = 0;
        QElapsedTimer waited;
        waited.start();
        QTimer closer;
        closer.setInterval(20);
        // ShowComponentFailure blocks until its box is closed, and the box's own event loop keeps
        // serving this timer. The timer must therefore be started before the call.
        connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible()) continue;
                // A second box would be closed as well but would raise the count to 2 and fail the
                // comparison below.
                ++boxesSeen;
                text = box->text();
                title = box->windowTitle();
                icon = box->icon();
                hadParent = box->parentWidget() != nullptr;
                // The properties are read before the click, which ends the box. The return then
                // leaves the loop at once, as the list of widgets may hold a pointer to a box that
                // is gone.
                box->button(QMessageBox::Ok)->click();
                return;
            }
            // Whatever else may have opened, the test must not wait for a human.
            if (waited.elapsed() > 10000) {
                // After 10 seconds without a matching box, the active modal window is closed, so
                // the blocked call can return and the checks below can fail.
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            }
        });
        closer.start();
        const int exitCode = ShowComponentFailure(kComponentFailureText);
        closer.stop();
        QCOMPARE(exitCode, 0);
        QCOMPARE(boxesSeen, 1);
        // The text is compared with a literal and not with kComponentFailureText, so a change to
        // that constant is noticed.
        QCOMPARE(text, Utf8("初始化socket组件失败"));
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY(!hadParent);
        QVERIFY(!title.isEmpty());
    }

private:
    std::unique_ptr<MainDialog> dialog_;
};

// The macro supplies main() with a QApplication, which the widgets need. The .moc include after it
// is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"

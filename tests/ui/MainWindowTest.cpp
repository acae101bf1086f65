/*
 * Starts the whole desktop program inside the test process on a temporary folder and checks its
 * main window: captions, tray behaviour, saved layout, menus, start-up failures and the handling
 * of long jobs. A small harness builds a session, hooks up recorders for balloons and exit
 * requests, starts the session and finishes it on destruction. Tests reach the widgets by object
 * name and the services through the session's core. Whatever a session should load must be in the
 * folder before the harness is built. The last test runs the real executable as a separate
 * process.
 */
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>
#include <atomic>

#include "app/AppCore.h"
#include "app/RunController.h"
#include "app/ui/DesktopApp.h"
#include "app/ui/MainWindow.h"
#include "catalog/ui/ScriptListView.h"
#include "catalog/ui/ScriptPage.h"
#include "data/ui/SettingsDialog.h"
#include "platform/Platform.h"
#include "run/JobQueue.h"
#include "run/ReportParams.h"
#include "support/AppFolder.h"
#include "support/UiTestSupport.h"
#include "util/Clock.h"

using namespace qv;
using qv::ui::DesktopSession;
using qv::ui::MainWindow;

namespace {

// One desktop program on a temporary application folder, its balloons
// recorded (the offscreen platform has no tray).
class Desktop
{
public:
    // The optional callback gets the window after it is built but before the session starts, for
    // changes that must be in place when the stored layout is applied. Turning tray off stands for
    // a desktop without a system tray.
    explicit Desktop(const QString &appDir, const QString &keyFolder, bool hidden = false,
                     const std::function<void(MainWindow &)> &beforeStart = {}, bool tray = true)
    {
        DesktopSession::Options options;
        options.appDir = appDir;
        options.keyFolder = keyFolder;
        // No such program needs to exist. The auto-start test passes the same path to the platform
        // code to work out which entry file to expect.
        options.programPath = QStringLiteral("/opt/made-up/quorvalindex");
        options.hidden = hidden;
        options.tray = tray; // offscreen has none: its balloons are recorded
        session = std::make_unique<DesktopSession>(clock, options);
        // Must be set before start(), because a hidden start shows its balloon during start-up.
        // Each balloon is kept as "title|text".
        session->window().setBalloonRecorder(
            [this](const QString &title, const QString &text) { balloons << title + QLatin1Char('|') + text; });
        exits = std::make_unique<QSignalSpy>(session.get(), &DesktopSession::exitRequested);
        if (beforeStart)
            beforeStart(session->window());
        session->start();
    }
    // Runs while all members are still alive, so the session can finish with its window, clock and
    // recorders in place.
    ~Desktop() { session->finish(); }

    MainWindow &window() { return session->window(); }
    AppCore &core() { return session->core(); }
    template<class T>
    T *find(const QString &name)
    {
        // Covers actions as well as widgets, since both are QObject children of the window. The
        // warning leaves the missing name in the log before the caller uses the null pointer.
        T *child = window().findChild<T *>(name);
        if (!child)
            qWarning() << "no widget" << name;
        return child;
    }
    // Fires the action directly, so no menu, toolbar or tray icon has to be open or even present.
    void trigger(const QString &action) { find<QAction>(action)->trigger(); }

    // Members are destroyed in reverse order, so the order here matters: the spy goes before the
    // session it watches, and the session before the clock it was given and the list its balloon
    // callback writes to.
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    QStringList balloons;
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<QSignalSpy> exits;
};

QString balloon()
{
    // Joined in the same way as the recorder does it, so the two strings can be compared directly.
    return MainWindow::balloonTitle() + QLatin1Char('|') + MainWindow::balloonText();
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The auto-start entry of the tests goes to a folder of their own.
        QVERIFY(m_config.isValid());
        // Must happen before the first session starts. The variable holds for this whole process
        // and is also passed on to the program started in the last test, which copies this
        // environment.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    // Captions are what the staff know the commands by: exactly as given,
    // and the never-shown toolbar buttons are not there at all.
    void captionsAreExact()
    {
        // Declared before the desktop so that it is destroyed after it: the session still has its
        // folder while it finishes. The other tests keep the same order.
        qvtest::AppFolder folder;
        Desktop desktop(folder.path(), folder.keyFolder());
        QCOMPARE(desktop.window().windowTitle(), QStringLiteral("Quorvalindex"));
        const QList<QPair<QString, QString>> captions = {
            {"addToolAction", "Add"},
            {"syncToolAction", "Sync Scripts"},
            {"settingsToolAction", "Setting"},
            {"addServiceAction", "เพิ่ม Quorvalindex Service"},
            {"autoStartAction", "เปิดโปรแกรมอัตโนมัติเมื่อเปิดเครื่อง"},
            {"syncAction", "Synchronize script(s)"},
            {"settingsAction", "Setting"},
            {"exitAction", "E&xit"},
            {"runSubmitSelectedAction", "ประมวล และส่งข้อมูล เฉพาะรายการที่เลือก"},
            {"runAllAction", "ประมวลรายงานทั้งหมดเท่านั้น (ไม่ส่งข้อมูล)"},
            {"runSubmitAllAction", "ประมวลทั้งหมด พร้อมทั้งส่งข้อมูล"},
            {"manualAction", "คู่มือการใช้งาน"},
            {"checkUpdateAction", "Check for new update"},
            {"aboutAction", "&About..."},
            {"toggleShownAction", "ซ่อน/แสดง โปรแกรม"},
            {"trayExitAction", "ปิดโปรแกรม"},
        };
        for (const auto &[name, caption] : captions) {
            QAction *action = desktop.find<QAction>(name);
            QVERIFY2(action, qPrintable(name));
            // text() keeps the "&" that marks the shortcut letter, so the expected captions carry
            // it too, as in "E&xit".
            QCOMPARE(action->text(), caption);
        }
        QStringList menus;
        for (QAction *menu : desktop.window().menuBar()->actions())
            menus << menu->text();
        QCOMPARE(menus, QStringList({"&File", "Report", "&Help"}));
        QStringList toolButtons;
        for (QAction *action : desktop.find<QToolBar>(QStringLiteral("mainToolBar"))->actions())
            if (action->isVisible())
                toolButtons << action->text();
        QCOMPARE(toolButtons, QStringList({"Add", "Sync Scripts", "Setting"}));
        auto *pages = desktop.find<QTabWidget>(QStringLiteral("pages"));
        QCOMPARE(pages->count(), 3);
        QCOMPARE(pages->tabText(0), QStringLiteral("Script"));
        QCOMPARE(pages->tabText(1), QStringLiteral("Logs"));
        QCOMPARE(pages->tabText(2), QStringLiteral("ประวัติการส่งข้อมูล"));
    }

    void statusPanelsShowTheUnit()
    {
        qvtest::AppFolder folder;
        // The profile has to be on disk before the desktop is built, because the unit's code and
        // name in the status bar come from it.
        folder.writeProfile(qvtest::AppFolder::sampleProfile());
        Desktop desktop(folder.path(), folder.keyFolder());
        const QStringList expected = {QStringLiteral("Quorvalindex " QUORVALINDEX_VERSION), QStringLiteral("10669"),
                                      QStringLiteral("โรงพยาบาลทดสอบ"), QStringLiteral("Last script sync: N/A")};
        // Matches the expected texts above by position, so the two lists must keep the same order.
        const QStringList names = {"statusVersion", "statusHoscode", "statusHosname", "statusSync"};
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(desktop.find<QLabel>(names.at(i))->text(), expected.at(i));
        QCOMPARE(desktop.find<QLabel>(QStringLiteral("statusVersion"))->width(), 160);
        QCOMPARE(desktop.find<QLabel>(QStringLiteral("statusHosname"))->width(), 350);
    }

    // Closing hides to the tray and the program goes on; the balloon comes
    // the first time only; the tray item shows the window again; only Exit
    // or the end of the session closes for real.
    void closeHidesAndOnlyExitEnds()
    {
        qvtest::AppFolder folder;
        Desktop desktop(folder.path(), folder.keyFolder());
        MainWindow &window = desktop.window();
        QTRY_VERIFY(window.isVisible());
        QVERIFY(desktop.balloons.isEmpty());

        // close() returns false when the window turns the close event down. The window is hidden
        // all the same, and no exit is requested.
        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(desktop.balloons, QStringList{balloon()});
        QCOMPARE(desktop.exits->count(), 0);

        desktop.trigger(QStringLiteral("toggleShownAction"));
        QTRY_VERIFY(window.isVisible());
        desktop.trigger(QStringLiteral("toggleShownAction"));
        QVERIFY(!window.isVisible());
        // The window has now been hidden twice, once by closing and once by the toggle, yet there
        // is still one balloon.
        QCOMPARE(desktop.balloons.size(), 1);
        QCOMPARE(desktop.exits->count(), 0);

        desktop.trigger(QStringLiteral("trayExitAction"));
        QCOMPARE(desktop.exits->count(), 1);
        // Checked while the session is still alive, so it is Exit that wrote the file and not the
        // finish() in the harness destructor.
        QVERIFY(QFile::exists(folder.file(QStringLiteral("layout.ini"))));

        // The end of the session is never held up by close-to-tray.
        qvtest::AppFolder other;
        Desktop ending(other.path(), other.keyFolder());
        ending.window().setEndingSession(true);
        // The same call as before, but now it returns true: with the session ending, the window
        // accepts the close, asks for the exit and shows no balloon.
        QVERIFY(ending.window().close());
        QCOMPARE(ending.exits->count(), 1);
        QVERIFY(ending.balloons.isEmpty());
    }

    // Without a tray the window is never out of reach: closing (and a
    // hidden start) minimise it, and the Logs page says why once.
    void withoutATrayTheWindowStaysReachable()
    {
        qvtest::AppFolder folder;
        const QString line = QStringLiteral("No system tray on this desktop");
        {
            Desktop desktop(folder.path(), folder.keyFolder(), false, {}, false);
            QTRY_VERIFY(desktop.window().isVisible());
            QVERIFY(!desktop.window().close());
            QTRY_VERIFY(desktop.window().isMinimized());
            // Qt still counts a minimised window as visible, so both checks together mean
            // "minimised, but not hidden".
            QVERIFY(desktop.window().isVisible());
            QVERIFY(desktop.balloons.isEmpty());
            // filter() keeps the log lines that contain the text, so a size of 1 means the reason
            // was logged exactly once.
            QCOMPARE(desktop.core().log().lines().filter(line).size(), 1);
        }
        // The inner block has ended the first session before this one starts on the same folder. A
        // hidden start without a tray minimises the window, since nothing else could bring it
        // back.
        Desktop hello(folder.path(), folder.keyFolder(), true, {}, false);
        QTRY_VERIFY(hello.window().isVisible());
        QVERIFY(hello.window().isMinimized());
    }

    // "hello" (the auto-start entry) starts in the tray, with the balloon once.
    void helloStartsHidden()
    {
        qvtest::AppFolder folder;
        Desktop desktop(folder.path(), folder.keyFolder(), true);
        // A window that must not appear cannot be waited for, so the event loop simply runs for a
        // moment to give a wrong show() time to take effect.
        QTest::qWait(50);
        QVERIFY(!desktop.window().isVisible());
        QCOMPARE(desktop.balloons, QStringList{balloon()});
        desktop.window().showAndRaise();
        QTRY_VERIFY(desktop.window().isVisible());
        desktop.window().close();
        // The balloon already came at start-up, so closing the window later does not bring a
        // second one.
        QCOMPARE(desktop.balloons.size(), 1);
    }

    void desktopStartsOnlyWithoutACommand_data()
    {
        // Each row gives the arguments after the program name and the expected outcome. An empty
        // home stands for "none given". Only the exact word "hello" hides the window: "Hello" and
        // "-hello" are not desktop starts at all, and neither is "--home" without a folder.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("home");
        QTest::newRow("nothing") << QStringList() << true << false << QString();
        QTest::newRow("hello") << QStringList{"hello"} << true << true << QString();
        QTest::newRow("home and hello") << QStringList{"--home", "/x", "hello"} << true << true << "/x";
        QTest::newRow("home only") << QStringList{"--home", "/x"} << true << false << "/x";
        QTest::newRow("other case") << QStringList{"Hello"} << false << false << QString();
        QTest::newRow("switch") << QStringList{"-hello"} << false << false << QString();
        QTest::newRow("command") << QStringList{"run", "a", "1"} << false << false << QString();
        QTest::newRow("version") << QStringList{"--version"} << false << false << QString();
        QTest::newRow("home without folder") << QStringList{"--home"} << false << false << QString();
    }
    void desktopStartsOnlyWithoutACommand()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, desktop);
        QFETCH(bool, hidden);
        QFETCH(QString, home);
        // The program name goes in front because the function takes the full argument list, as
        // main() receives it.
        const auto request = ui::desktopRequestFor(QStringList{"quorvalindex"} + arguments);
        QCOMPARE(request.has_value(), desktop);
        // The details are compared only for a desktop start; for the other rows there is no
        // request to look into.
        if (request) {
            QCOMPARE(request->hidden, hidden);
            QCOMPARE(request->home.value_or(QString()), home);
        }
    }

    // layout.ini: nothing stored leaves the design sizes and no year
    // selected; Exit writes what a restart puts back.
    void exitSavesTheLayoutAndARestartRestoresIt()
    {
        qvtest::AppFolder folder;
        const QSize size(1180, 760);
        const int leftWidth = 233;
        const int lowerHeight = 180;
        {
            // Both sessions add the lower panel before they start. The splitter needs its second
            // pane when stored sizes are applied, otherwise there would be nothing to give the
            // lower height to.
            Desktop first(folder.path(), folder.keyFolder(), false, addLowerPanel);
            QCOMPARE(first.core().params().selectedIndex(), -1);
            QCOMPARE(first.window().scriptPage()->yearList()->currentIndex(), -1);
            // The window is resized first, because a resize shares the new space out among the
            // splitter panes and would change sizes set earlier.
            first.window().resize(size);
            auto *split = first.find<QSplitter>(QStringLiteral("mainSplitter"));
            // Pane sizes and handle must add up to the splitter's width, or Qt scales them and the
            // left pane misses its 233. With a width of 1180 and a handle of 5, the right pane
            // gets 942.
            split->setSizes({leftWidth, split->width() - leftWidth - split->handleWidth()});
            QSplitter *sql = first.window().scriptPage()->sqlSplitter();
            // Waits until the layout has given the splitter more than 230 pixels, so that a lower
            // pane of 180 leaves room above it. The upper pane then takes the rest: of 500 pixels,
            // 320 go up and 180 down.
            QTRY_VERIFY(sql->sizes().value(0) + sql->sizes().value(1) > lowerHeight + 50);
            sql->setSizes({sql->sizes().value(0) + sql->sizes().value(1) - lowerHeight, lowerHeight});
            QCOMPARE(sql->sizes().value(1), lowerHeight);
            first.core().params().setSelectedIndex(2);
            // Checked again just before leaving, so a wrong width after the restart points at
            // saving or restoring and not at the set-up.
            QCOMPARE(first.find<QSplitter>(QStringLiteral("mainSplitter"))->sizes().value(0), leftWidth);
            first.trigger(QStringLiteral("exitAction"));
            QCOMPARE(first.exits->count(), 1);
        }
        QVERIFY(QFile::exists(folder.file(QStringLiteral("layout.ini"))));
        // The first session ended with its block, so this one has only the files in the folder to
        // go by.
        Desktop second(folder.path(), folder.keyFolder(), false, addLowerPanel);
        QTRY_VERIFY(second.window().isVisible());
        QCOMPARE(second.window().size(), size);
        QCOMPARE(second.find<QSplitter>(QStringLiteral("mainSplitter"))->sizes().value(0), leftWidth);
        QCOMPARE(second.core().params().selectedIndex(), 2);
        QCOMPARE(second.window().scriptPage()->sqlSplitter()->sizes().value(1), lowerHeight);
    }

    // The item that clears every schedule shows only when the menu opens
    // with Ctrl held, and goes again when a key is released.
    void clearScheduleItemOnlyWithCtrl()
    {
        qvtest::AppFolder folder;
        Desktop desktop(folder.path(), folder.keyFolder());
        QTRY_VERIFY(desktop.window().isVisible());
        QMenu *menu = desktop.window().scriptList()->contextMenu();
        QAction *item = nullptr;
        // Looks through the menu's action list, which holds invisible items too, so the item is
        // found before it has ever been shown.
        for (QAction *action : menu->actions())
            if (action->text() == QLatin1String("Clear schedule setting"))
                item = action;
        QVERIFY(item);

        // Starts from a known state with Ctrl up, so the first opening shows the menu without the
        // item.
        QTest::keyRelease(&desktop.window(), Qt::Key_Control);
        menu->popup(desktop.window().geometry().center());
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(!item->isVisible());
        menu->hide();

        // The key goes down before the menu opens, because the opening is when the item's
        // visibility is decided.
        QTest::keyPress(&desktop.window(), Qt::Key_Control, Qt::ControlModifier);
        menu->popup(desktop.window().geometry().center());
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(item->isVisible());
        // The release goes to the menu, since an open popup receives the keyboard. The item has to
        // disappear while the menu is still open.
        QTest::keyRelease(menu, Qt::Key_Control);
        QVERIFY(!item->isVisible());
        menu->hide();
    }

    // What the core asks of the window reaches the person without holding
    // up the event loop: its notes through the message-box hook, its request
    // for the unit as the settings window, modal but not blocking.
    void coreRequestsReachTheWindow()
    {
        qvtest::AppFolder folder;
        // In place before the session starts, so the count of 1 below also shows that start-up
        // raised no box of its own.
        test::MessageBoxRecorder boxes;
        Desktop desktop(folder.path(), folder.keyFolder());
        desktop.core().notifier().message(QStringLiteral("กรุณาตั้งค่า"));
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().at(0).text, QStringLiteral("กรุณาตั้งค่า"));

        // Raises the core's signal directly. If the window answered with a blocking dialog, the
        // test would not get past this line.
        Q_EMIT desktop.core().openSettingsRequested();
        ui::SettingsDialog *dialog = nullptr;
        // The lookup is part of the retried condition, so it is repeated until the dialog exists
        // and is visible, and the pointer is kept for the checks after it.
        QTRY_VERIFY((dialog = desktop.window().findChild<ui::SettingsDialog *>()) && dialog->isVisible());
        QVERIFY(dialog->isModal());
        // A second request brings the same window forward.
        desktop.trigger(QStringLiteral("settingsToolAction"));
        QCOMPARE(desktop.window().findChildren<ui::SettingsDialog *>().size(), 1);
        dialog->close();
    }

    // A store that cannot be read stops the start-up with an error box, and
    // the window still opens with what was loaded.
    void startUpFailureIsShownAndTheWindowOpens()
    {
        qvtest::AppFolder folder;
        QFile broken(folder.file(QStringLiteral("scripts.xml")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The XML begins correctly and breaks off inside the field list, so the reader meets an
        // unfinished document instead of a missing file.
        broken.write("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
        broken.close();
        test::MessageBoxRecorder boxes;
        Desktop desktop(folder.path(), folder.keyFolder());
        // The box appears during start-up, inside the harness constructor, which is why the
        // recorder is created first.
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().at(0).icon, QMessageBox::Critical);
        QVERIFY(boxes.shown().at(0).text.contains(QLatin1String("scripts.xml")));
        QTRY_VERIFY(desktop.window().isVisible());
    }

    void autoStartItemWritesAndRemovesTheEntry()
    {
        qvtest::AppFolder folder;
        Desktop desktop(folder.path(), folder.keyFolder());
        const QString entry = platform::autoStartEntryPath(QStringLiteral("/opt/made-up/quorvalindex"));
        QVERIFY(!entry.isEmpty());
        // Starts from no entry, so the file found after the first trigger must have been written
        // by it.
        QFile::remove(entry);
        QAction *item = desktop.find<QAction>(QStringLiteral("autoStartAction"));
        QVERIFY(!item->isChecked());
        item->trigger();
        QVERIFY(QFile::exists(entry));
        // The item is a toggle: the first trigger writes the entry and this one removes it. The
        // next one writes it again, so that the second session finds something to show.
        item->trigger();
        QVERIFY(!QFile::exists(entry));
        // The next start shows the entry's real state.
        item->trigger();
        Desktop next(folder.path(), folder.keyFolder());
        QVERIFY(next.find<QAction>(QStringLiteral("autoStartAction"))->isChecked());
        // Removes the entry so that sessions started by later tests do not find auto-start
        // switched on.
        QFile::remove(entry);
    }

    void interfaceFontDrawsThai()
    {
        const QString family = ui::interfaceFontFamily();
        QVERIFY(!family.isEmpty());
        // A family name alone proves little, so the font database is asked whether that family
        // covers Thai, which many captions need.
        QVERIFY(QFontDatabase::writingSystems(family).contains(QFontDatabase::Thai));
    }

    // A 3-second query runs in the worker: the window's event loop keeps
    // turning, the status bar shows the job with Cancel, conflicting
    // commands are off meanwhile and come back after; Cancel stops a run.
    void eventLoopTurnsDuringALongQuery()
    {
        const qvtest::ServerInfo server = qvtest::mysqlServer();
        if (!server.available()) {
            // A missing server normally skips the test. Where QV_REQUIRE_SERVERS is set it is a
            // failure, so a wrongly configured run cannot pass unnoticed.
            if (qvtest::serversRequired())
                QFAIL("test server not configured (QV_REQUIRE_SERVERS is set)");
            QSKIP("MariaDB test server not configured");
        }
        qvtest::ScratchDatabase db(qvtest::ScratchDatabase::Kind::MySql);
        qvtest::AppFolder folder;
        folder.writeProfile(qvtest::AppFolder::sampleProfile());
        {
            // Writes the service and its script to the folder through stores of its own. The block
            // ends before the desktop starts, and the desktop then loads them from disk like any
            // stored script.
            Stores stores;
            stores.setFolder(folder.path());
            folder.addService(stores, QStringLiteral("madeup"), QStringLiteral("Made-up Service"), server, db.name());
            qvtest::AppFolder::addScript(stores, QStringLiteral("madeup"), QStringLiteral("1"),
                                         QStringLiteral("Slow report"), QStringLiteral("SELECT SLEEP(3) AS slept"));
            stores.saveRegScripts();
            stores.saveScripts();
        }
        test::MessageBoxRecorder boxes;
        Desktop desktop(folder.path(), folder.keyFolder());
        QTRY_VERIFY(desktop.window().isVisible());
        const ScriptKey key{QStringLiteral("madeup"), QStringLiteral("1")};
        // Connected before the run starts, so its end cannot be missed.
        QSignalSpy finished(&desktop.core().runs(), &RunController::runFinished);

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        // Ticks every 50 ms on the window's own event loop. A three-second query leaves room for
        // about 60 ticks; the check asks for 20, one second's worth, to allow for slow machines.
        // With a blocked loop there would be next to none.
        ticker.start(50);
        QVERIFY(desktop.core().runs().start(key));
        auto *progress = desktop.find<QWidget>(QStringLiteral("progressArea"));
        QTRY_VERIFY(progress->isVisible());
        // Checked while the query is running; the same two commands must be enabled again once the
        // run is over.
        QVERIFY(!desktop.find<QAction>(QStringLiteral("syncToolAction"))->isEnabled());
        QVERIFY(!desktop.find<QAction>(QStringLiteral("runAllAction"))->isEnabled());
        // The database check comes first, then the run with its stage.
        QTRY_VERIFY(desktop.find<QLabel>(QStringLiteral("progressText"))->text().startsWith(QLatin1String("run")));
        // Waits in an event loop of its own, so the ticker and the window go on working meanwhile.
        QVERIFY(finished.wait(30000));
        // The second argument of the signal carries the run's result. The run must have succeeded,
        // or the tick count would say nothing about a full-length query.
        QVERIFY(finished.at(0).at(1).value<RunResult>().succeeded());
        QVERIFY2(ticks >= 20, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
        QTRY_VERIFY(!progress->isVisible());
        QVERIFY(desktop.find<QAction>(QStringLiteral("syncToolAction"))->isEnabled());
        QVERIFY(desktop.find<QAction>(QStringLiteral("runAllAction"))->isEnabled());

        // Cancel reaches the job in progress.
        std::atomic_bool sawCancel{false};
        // The job runs on the worker while the test reads the flag here, hence the atomic. The
        // loop is limited to 1000 steps of 10 ms, so a cancel that never arrives ends the job
        // after about ten seconds with the flag still false.
        desktop.core().jobs().enqueue(QStringLiteral("made-up wait"), [&sawCancel](JobControl &control) {
            for (int i = 0; i < 1000 && !control.isCancelled(); ++i)
                QThread::msleep(10);
            sawCancel = control.isCancelled();
        });
        auto *cancel = desktop.find<QPushButton>(QStringLiteral("cancelButton"));
        QTRY_VERIFY(cancel->isVisible());
        QCOMPARE(desktop.find<QLabel>(QStringLiteral("progressText"))->text(), QStringLiteral("made-up wait"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // The progress area disappears once the job is over, so the flag has its final value when
        // it is read next.
        QTRY_VERIFY(!progress->isVisible());
        QVERIFY(sawCancel);
    }

    // The one program: with no command it opens its windows (here it
    // writes their pictures and ends); without a display it says so
    // instead of failing inside the window system.
    void programOpensTheDesktopWithoutACommand()
    {
        const QString program = qEnvironmentVariable("QV_PROGRAM");
        if (program.isEmpty())
            QSKIP("QV_PROGRAM not set (run through ctest)");
        qvtest::AppFolder folder;
        const QString shots = folder.file(QStringLiteral("shots"));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program open its windows on a machine without a display.
        // The screenshot folder makes it end by itself, and the key folder keeps its key with the
        // test's other files.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORVALINDEX_SCREENSHOTS"), shots);
        env.insert(QStringLiteral("QUORVALINDEX_KEY_DIR"), folder.keyFolder());
        run.setProcessEnvironment(env);
        run.start(program, {QStringLiteral("--home"), folder.path()});
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(QFile::exists(shots + QStringLiteral("/main-window.png")));
        // The layout file shows that the program went through its normal exit after taking the
        // pictures.
        QVERIFY(QFile::exists(folder.file(QStringLiteral("layout.ini"))));

        // All three must go: the offscreen platform would need no display, and either of the other
        // two could still lead to a real one.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The process holds its own copy of the environment, so it has to be set again after the
        // removals.
        run.setProcessEnvironment(env);
        run.start(program, {QStringLiteral("--home"), folder.path()});
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 2);
        QVERIFY(run.readAllStandardError().contains("needs a display"));
    }

private:
    // The script page's lower panel, as the page will hold it.
    static void addLowerPanel(MainWindow &window)
    {
        QSplitter *sql = window.scriptPage()->sqlSplitter();
        // Adds panes only up to two, so a page that already has its lower panel is left as it is.
        while (sql->count() < 2)
            sql->addWidget(new QWidget(sql));
    }

    // Lives as long as the test object, so the folder outlasts every session that may write into
    // it, and is deleted at the end.
    QTemporaryDir m_config;
};

// Creates the QApplication that the in-process sessions run on; only the program test starts one
// of its own in another process.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

/*
 * Runs the desktop session on temporary application folders and checks that menus, pages and other
 * processes reach the right windows and the right core. A test first fills its folder through
 * writeScripts() and then builds a Desktop on it, which starts the session and finishes it at the
 * end of the scope. Windows open without blocking, so the tests wait for them with the QTRY
 * macros. The last two tests also start the program named by QV_PROGRAM as separate processes on
 * the same folder, and are skipped when that variable is empty.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "app/AppCore.h"
#include "app/ScheduleController.h"
#include "app/ScriptBrowser.h"
#include "app/ui/DesktopApp.h"
#include "app/ui/MainWindow.h"
#include "app/ui/UpdatePrompt.h"
#include "catalog/CatalogTree.h"
#include "catalog/InputDataset.h"
#include "catalog/ui/InputForm.h"
#include "catalog/ui/InputGrid.h"
#include "catalog/ui/ScriptListView.h"
#include "catalog/ui/ScriptPage.h"
#include "catalog/ui/SqlViewer.h"
#include "data/Stores.h"
#include "platform/SingleInstance.h"
#include "schedule/PlanString.h"
#include "support/AppFolder.h"
#include "support/InputScripts.h"
#include "support/UiTestSupport.h"
#include "util/Clock.h"

using namespace qv;
using qv::ui::DesktopSession;
using qv::ui::MainWindow;

namespace {

// A loopback address, so the scripts' service never points outside this machine.
const QString Service = QStringLiteral("http://127.0.0.1:1/svc");

// A folder with one service and two query scripts, 7 and 8.
void writeScripts(qvtest::AppFolder &folder, const QList<std::pair<QString, QString>> &more = {})
{
    folder.writeProfile(qvtest::AppFolder::sampleProfile());
    Stores stores;
    stores.setFolder(folder.path());
    folder.addService(stores, Service, QStringLiteral("บริการ"), qvtest::ServerInfo{}, QString());
    qvtest::AppFolder::addScript(stores, Service, "7", "เจ็ด", "SELECT 7");
    qvtest::AppFolder::addScript(stores, Service, "8", "แปด", "SELECT 8");
    for (const auto &[id, text] : more)
        qvtest::AppFolder::addScript(stores, Service, id, QStringLiteral("แบบ ") + id, text);
    // The stores here are local to this function. What is added has to be saved to the folder,
    // because the session and the started programs load it from there.
    stores.saveRegScripts();
    stores.saveScripts();
}

// Owns a running session for one test. The clock is declared before the session that is built on
// it, so it is destroyed after it.
class Desktop
{
public:
    Desktop(const qvtest::AppFolder &folder, bool hidden = false, const QString &programPath = {})
    {
        DesktopSession::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        options.programPath = programPath.isEmpty() ? QStringLiteral("/opt/made-up/quorvalindex") : programPath;
        options.hidden = hidden;
        options.tray = true; // offscreen has none: hidden means hidden
        session = std::make_unique<DesktopSession>(clock, options);
        // Replaces the tray balloons with a recorder that drops them, before start() can raise
        // one.
        session->window().setBalloonRecorder([](const QString &, const QString &) {});
        session->start();
        // Stopped once the session has started, so that no timed update check comes up in the
        // middle of a test.
        session->window().updatePrompt()->timer().stop();
    }
    ~Desktop()
    {
        // Ends the session before it is destroyed. The staged update test counts on this: it looks
        // for the placed file right after the Desktop's scope.
        if (session)
            session->finish();
    }

    MainWindow &window() { return session->window(); }
    AppCore &core() { return session->core(); }
    template<class T>
    T *find(const QString &name)
    {
        return window().findChild<T *>(name);
    }

    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    std::unique_ptr<DesktopSession> session;
};

QWidget *openTopLevel(const QString &name)
{
    // Hidden windows are passed over, so a dialog that is closed but not yet deleted counts as
    // gone. Returns null when no visible window has the name.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

QString program()
{
    return qEnvironmentVariable("QV_PROGRAM");
}

QProcessEnvironment programEnvironment(const qvtest::AppFolder &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The key folder is the one Desktop gives its own session, so both sides work with the same
    // keys. The offscreen platform lets the program run without a display.
    env.insert(QStringLiteral("QUORVALINDEX_KEY_DIR"), folder.keyFolder());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Starts the program on the folder without waiting for it: the test's own
// event loop has to turn while the running instance answers.
void startProgram(QProcess &process, const qvtest::AppFolder &folder, const QStringList &args = {})
{
    process.setProcessEnvironment(programEnvironment(folder));
    // The --home folder must be the one the running instance was opened on, since the name of the
    // instance's channel is derived from that path.
    process.start(program(), QStringList{QStringLiteral("--home"), folder.path()} + args);
}

} // namespace

class DesktopWiringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Keeps settings that Qt looks up under this variable out of the user's own folder. Set
        // before the first session exists; started programs get it too, as their environment is
        // copied from this process.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    // Every menu, toolbar and page command opens its window, modal without
    // blocking; a second request raises the open one instead of a copy.
    void commandsOpenTheirWindows()
    {
        qvtest::AppFolder folder;
        writeScripts(folder);
        Desktop desktop(folder);
        // The list and page commands below act on the current script, so one is selected first,
        // and the check after it makes sure that the list has followed the browser's selection.
        QVERIFY(desktop.core().browser().select({Service, "7"}));
        ui::ScriptListView *list = desktop.window().scriptList();
        ui::ScriptPage *page = desktop.window().scriptPage();
        QVERIFY(list->selectedKeys().contains(ScriptKey{Service, "7"}));

        auto trigger = [&](const char *name) {
            return [&desktop, name] { desktop.find<QAction>(QString::fromLatin1(name))->trigger(); };
        };
        // The menu is asked for anew at each call and the action looked up in it, so no pointer to
        // an earlier menu or action is kept between the two requests.
        auto listItem = [list](const char *name) {
            return [list, name] { list->contextMenu()->findChild<QAction *>(QString::fromLatin1(name))->trigger(); };
        };
        const QList<std::tuple<const char *, std::function<void()>, const char *>> cases = {
            {"File menu", trigger("addServiceAction"), "newServiceWizard"},
            {"toolbar Add", trigger("addToolAction"), "newServiceWizard"},
            {"list: properties", listItem("servicePropertiesAction"), "servicePropertiesDialog"},
            {"list: schedule", listItem("scheduleAction"), "taskDialog"},
            {"page: schedule", [page] { page->findChild<QToolButton *>("scheduleButton")->click(); }, "taskDialog"},
            {"page: events list", [page] { page->eventsListButton()->click(); }, "eventsListDialog"},
            {"Help: manual", trigger("manualAction"), "manualWindow"},
            {"Help: about", trigger("aboutAction"), "aboutDialog"},
            {"File: outbox", trigger("outboxAction"), "outboxDialog"},
            {"File: check", trigger("checkAction"), "selfCheckWindow"},
        };
        for (const auto &[what, open, dialogName] : cases) {
            open();
            QTRY_VERIFY2(openTopLevel(QString::fromLatin1(dialogName)), what);
            auto *dialog = qobject_cast<QDialog *>(openTopLevel(QString::fromLatin1(dialogName)));
            QVERIFY2(dialog && dialog->isModal(), what);
            // The first dialog is modal and would block a user's click, but trigger() and click()
            // called from code still get through. That makes the second request possible here.
            open();
            int copies = 0;
            // Counts over all windows, because openTopLevel() stops at the first match and would
            // not notice a copy.
            for (QWidget *w : QApplication::topLevelWidgets())
                copies += w->isVisible() && w->objectName() == QLatin1String(dialogName);
            QVERIFY2(copies == 1, what);
            dialog->reject();
            // The wizard and the task window each come twice in the table. Without this wait the
            // next case could find the window of the one before and pass without opening its own.
            QTRY_VERIFY2(!openTopLevel(QString::fromLatin1(dialogName)), what);
        }
    }

    // The task window opened from the list's menu schedules every selected
    // script; the page's settings window refreshes the parameters when it closes.
    void scheduleTakesEverySelectedScript()
    {
        qvtest::AppFolder folder;
        writeScripts(folder);
        Desktop desktop(folder);
        ui::ScriptListView *list = desktop.window().scriptList();
        QVERIFY(desktop.core().browser().select({Service, "8"}));
        list->treeView()->selectAll();
        QCOMPARE(list->selectedKeys().size(), 2);

        // Only script 8 is named in the call; script 7 can get the schedule only through the
        // list's selection.
        desktop.window().editSchedule({Service, "8"});
        QTRY_VERIFY(openTopLevel("taskDialog"));
        QWidget *dialog = openTopLevel("taskDialog");
        auto *type = dialog->findChild<QComboBox *>("scheduleTypeCombo");
        // Relies on the combo box listing its entries in the order of the ScheduleType values.
        type->setCurrentIndex(int(ScheduleType::Daily));
        QTest::mouseClick(dialog->findChild<QPushButton *>("okButton"), Qt::LeftButton);
        QTRY_VERIFY(!openTopLevel("taskDialog"));
        for (const QString id : {"7", "8"})
            QCOMPARE(desktop.core().schedules().settingsOf({Service, id}).type, ScheduleType::Daily);

        // "Clear schedule setting" of the list clears them all.
        desktop.window().clearScheduleSettings({Service, "7"});
        for (const QString id : {"7", "8"})
            QCOMPARE(desktop.core().schedules().settingsOf({Service, id}).type, ScheduleType::None);
    }

    // Remove asks first; Cancel keeps the service, Yes removes it.
    void removeServiceAsksFirst()
    {
        qvtest::AppFolder folder;
        writeScripts(folder);
        Desktop desktop(folder);
        test::MessageBoxRecorder boxes;
        // The answer is queued before the call, so that the message box finds it when it opens and
        // nothing waits for a user.
        boxes.queue(QMessageBox::Cancel);
        desktop.window().removeService(Service);
        QCOMPARE(boxes.shown().size(), 1);
        QVERIFY(desktop.core().catalog().findService(Service));
        boxes.queue(QMessageBox::Yes);
        desktop.window().removeService(Service);
        QVERIFY(!desktop.core().catalog().findService(Service));
    }

    // The Help menu's check answers even when nothing is configured; a
    // staged update ends the program and goes in place as it ends.
    void updateCheckAndStagedUpdate()
    {
        qvtest::AppFolder folder;
        // Plays the folder the program is installed in. Only the path is used, so no program file
        // has to exist there.
        QTemporaryDir programDir;
        test::MessageBoxRecorder boxes;
        {
            Desktop desktop(folder, false, programDir.filePath("quorvalindex"));
            QSignalSpy exits(desktop.session.get(), &DesktopSession::exitRequested);
            desktop.find<QAction>("checkUpdateAction")->trigger();
            // The answer to the manual check has to be in before the update is staged, which keeps
            // the two halves of the test apart.
            QTRY_COMPARE(boxes.shown().size(), 1);

            QVERIFY(QDir().mkpath(folder.file("Update/staged/lib")));
            // The path below "staged" is the path below the program's folder: staged/lib/part.txt
            // is expected at lib/part.txt beside the program.
            QFile staged(folder.file("Update/staged/lib/part.txt"));
            QVERIFY(staged.open(QIODevice::WriteOnly));
            staged.write("new");
            staged.close();
            // Emits the prompt's signal directly, in place of a user agreeing to the update. The
            // session has to pass it on as its own exitRequested, which the spy counts.
            Q_EMIT desktop.window().updatePrompt()->exitRequested();
            QTRY_COMPARE(exits.size(), 1);
        }
        QFile placed(programDir.filePath("lib/part.txt"));
        QVERIFY(placed.open(QIODevice::ReadOnly));
        QCOMPARE(placed.readAll(), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(folder.file("Update/staged")));
    }

    // Input scripts show their form or grid over the SQL text, with the
    // page's save button; the button writes the row being edited.
    void inputViewsTakeThePlaceOfTheSql()
    {
        test::InputScripts s;
        writeScripts(s.folder, {{s.Form, s.document(false)}, {s.Grid, s.document(true)}});
        Desktop desktop(s.folder);
        ui::ScriptPage *page = desktop.window().scriptPage();
        QStackedWidget *stack = page->editorStack();

        // The plain query stands between the two input scripts, so the test sees the editor and
        // the save button change in both directions.
        const QList<std::tuple<QString, const char *, bool>> cases = {
            {s.Form, "qv::ui::InputForm", true},
            {"7", "qv::ui::SqlViewer", false},
            {s.Grid, "qv::ui::InputGrid", true},
        };
        for (const auto &[id, shown, save] : cases) {
            QVERIFY(desktop.core().browser().select({Service, id}));
            QTRY_COMPARE(QString::fromLatin1(stack->currentWidget()->metaObject()->className()),
                         QString::fromLatin1(shown));
            // isVisibleTo() asks whether the button would show if the page did, so the result does
            // not depend on the window being on screen.
            QCOMPARE(page->saveButton()->isVisibleTo(page), save);
        }

        QVERIFY(desktop.core().browser().select({Service, s.Form}));
        auto *note = stack->currentWidget()->findChild<QLineEdit *>("qv_tallynote");
        QVERIFY(note);
        note->setFocus();
        test::InputScripts::typeText(note, QStringLiteral("บันทึกไว้"));
        // Typing alone must not write the data file; otherwise the wait after the click would
        // prove nothing about the button.
        QVERIFY(!QFile::exists(s.dataFile()));
        page->saveButton()->click();
        QTRY_VERIFY(QFile::exists(s.dataFile()));
        QVERIFY(!desktop.core().input().isEditing());
    }

    // A second start on the folder brings the running window forward and
    // ends at once; writing commands run on the running program's core.
    void secondStartAndCommandsGoToTheRunningProgram()
    {
        if (program().isEmpty())
            QSKIP("QV_PROGRAM not set (run through ctest)");
        qvtest::AppFolder folder;
        writeScripts(folder);
        // This process takes the folder's instance before the session is built, so the programs
        // started below find it running and turn to its server.
        SingleInstance instance(folder.path());
        QCOMPARE(instance.acquire(true), SingleInstance::Result::Primary);
        QVERIFY(instance.server());
        Desktop desktop(folder, true);
        desktop.session->serveInstance(instance.server());
        // The window starts hidden, so its being visible later can only come from the second
        // start.
        QVERIFY(!desktop.window().isVisible());

        QProcess second;
        startProgram(second, folder);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(desktop.window().isVisible());

        QProcess command;
        startProgram(command, folder, {"schedule", Service, "7", "--daily", "08:30"});
        QTRY_VERIFY_WITH_TIMEOUT(command.state() == QProcess::NotRunning, 30000);
        QVERIFY2(command.exitCode() == 0, command.readAllStandardError().constData());
        // Read from this process's core without reloading the folder, which shows that the command
        // was carried out here and not by the started program itself.
        QCOMPARE(desktop.core().schedules().settingsOf({Service, "7"}).type, ScheduleType::Daily);

        // A failure's status and reason come back too.
        startProgram(command, folder, {"run", Service, "99"});
        // The process object can be started again because its first run has ended. No script 99
        // was written to the folder, so the run has to fail and name it.
        QTRY_VERIFY_WITH_TIMEOUT(command.state() == QProcess::NotRunning, 30000);
        QVERIFY(command.exitCode() != 0);
        QVERIFY(command.readAllStandardError().contains("99"));
    }

    // The same with the real desktop program as the running instance.
    void desktopProgramIsTheSingleInstance()
    {
        if (program().isEmpty())
            QSKIP("QV_PROGRAM not set (run through ctest)");
        qvtest::AppFolder folder;
        writeScripts(folder);
        QProcess first;
        startProgram(first, folder);
        QVERIFY(first.waitForStarted());
        // Up once its channel answers.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // A started process may not be listening yet, so a new socket tries for up to 200
                // ms at a time until one connects or 30 seconds are over.
                QLocalSocket probe;
                probe.connectToServer(SingleInstance::channelNameFor(folder.path()));
                return probe.waitForConnected(200);
            }(),
            30000);

        QProcess second;
        startProgram(second, folder);
        // Blocking is fine here, unlike in the test above: the instance that has to answer is
        // another process with its own event loop.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        QProcess command;
        startProgram(command, folder, {"schedule", Service, "8", "--daily", "08:30"});
        QVERIFY(command.waitForFinished(30000));
        QVERIFY2(command.exitCode() == 0, command.readAllStandardError().constData());

        // Asks the program to end, which is SIGTERM on Unix. The list is then read by a new
        // program with no instance running, so the schedule must have reached the folder's files.
        first.terminate();
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        QProcess list;
        startProgram(list, folder, {"scripts"});
        QVERIFY(list.waitForFinished(30000));
        const QList<QByteArray> lines = list.readAllStandardOutput().split('\n');
        // The tabs on both sides match 8 as a whole column, not the 8 within a plan such as "0 30
        // 8".
        const auto row8 = std::find_if(lines.begin(), lines.end(),
                                       [](const QByteArray &line) { return line.contains("\t8\t"); });
        QVERIFY(row8 != lines.end());
        // The time 08:30 given to the command appears in the plan as minute 30 followed by hour 8.
        QVERIFY2(row8->endsWith("\t0 30 8 * * * *"), row8->constData());
    }

private:
    QTemporaryDir m_config;
};

QTEST_MAIN(DesktopWiringTest)
#include "DesktopWiringTest.moc"

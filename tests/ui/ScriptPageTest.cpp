/*
 * Drives the script page as a user would, clicking its buttons and reading its labels, grid and
 * exported files, over a running core and a scratch MySQL database. A fixture fills the database,
 * saves services and scripts to a scratch folder, starts the core on that folder and then shows
 * the page; teardown runs the other way. Tests choose a script with showScript, click the run
 * button and wait for runFinished, since results arrive through the event loop. The clock is set
 * to 5 November 2014, so year values can be compared literally. The highlighting tests at the end
 * use an SqlViewer alone and need no database.
 */
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "app/AppCore.h"
#include "app/ResultPageModel.h"
#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "catalog/InputDataset.h"
#include "catalog/ui/ScriptPage.h"
#include "catalog/ui/SqlHighlighter.h"
#include "catalog/ui/SqlViewer.h"
#include "data/Stores.h"
#include "run/JobQueue.h"
#include "run/ui/ResultGrid.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "support/UiTestSupport.h"
#include "util/Clock.h"

using namespace qv;
using qvtest::AppFolder;
using qvtest::ScratchDatabase;

namespace {

const QString Service = QStringLiteral("http://a.example/api/");
const QString DeadService = QStringLiteral("http://dead.example/api/");
// The two spellings of the unit code are separate parameters here. Comparing with NULL would drop
// every row, so the two rows that come back also prove that :HOSCODE received a value at run time.
// ORDER BY keeps the exported rows in a fixed order.
const QString PersonSql = QStringLiteral("SELECT pid, name, :rep_year AS y FROM person WHERE hoscode = :hoscode "
                                         "AND :HOSCODE <> '' ORDER BY pid");
const int BigRows = 450; // more than two pages of the grid

// A key is the service address plus the script id. The fixture registers its scripts under these
// same ids, so a new key needs a matching addScript call there.
const ScriptKey Person{Service, QStringLiteral("1")};
const ScriptKey Big{Service, QStringLiteral("2")};
const ScriptKey Invalid{Service, QStringLiteral("3")};
const ScriptKey Slow{Service, QStringLiteral("4")};
const ScriptKey Unreachable{DeadService, QStringLiteral("5")};
const ScriptKey Form{Service, QStringLiteral("20")};

// An options block followed by one provider's SQL, each closed by repeating its opening marker. It
// is registered on the dead service, so its check has to fail on the connection.
QString twoProductScript()
{
    return QStringLiteral("#SQL_OPTIONS#\nPROVIDERS=1\nPROVIDER1=MySQL\nPROVIDER1_VALIDATE_TABLES=person\n"
                          "#SQL_OPTIONS#\n#PROVIDER1_SQL#\nSELECT 1 AS n\n#PROVIDER1_SQL#\n");
}

// A started core over a scratch MariaDB database, and the page over it.
struct Fixture
{
    // Members are destroyed in reverse order, so the database and the folder outlive the core that
    // works on them, and the clock outlives the core it was handed to. Keep the page after the
    // core, as it is built on a reference to it.
    AppFolder folder;
    std::unique_ptr<ScratchDatabase> db;
    // The date falls in the fiscal year that began in October 2014, which is why the tests expect
    // 2015, shown as 2558 in the Buddhist calendar (2015 + 543).
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    std::unique_ptr<AppCore> core;
    std::unique_ptr<ui::ScriptPage> page;

    // The upload address goes into the registration of the first service. It has to be known
    // before construction, because the core starts here and reads what was saved.
    explicit Fixture(const QString &uploads = QString())
    {
        db = std::make_unique<ScratchDatabase>(ScratchDatabase::Kind::MySql);
        QStringList big;
        // Both %1 markers take the same number, so i = 450 gives (450,'row 450'). The tuples are
        // joined into one INSERT, which spares 450 round trips.
        for (int i = 1; i <= BigRows; ++i)
            big << QStringLiteral("(%1,'row %1')").arg(i);
        // The third person belongs to another unit, 99999. The WHERE clause must leave that row
        // out, so a run of the person script returns two rows and not three.
        db->exec({QStringLiteral("CREATE TABLE person (pid INT PRIMARY KEY, hoscode VARCHAR(5), name VARCHAR(50))"),
                  QStringLiteral("INSERT INTO person VALUES (1,'10669','สมชาย'),(2,'10669','มาลี'),(3,'99999','x')"),
                  QStringLiteral("CREATE TABLE big (n INT PRIMARY KEY, label VARCHAR(20))"),
                  QStringLiteral("INSERT INTO big VALUES ") + big.join(QLatin1Char(','))});
        folder.writeProfile(AppFolder::sampleProfile());
        // This store object serves to write the registrations. The core is told nothing but the
        // folder path, so everything must be saved before it starts.
        Stores stores;
        stores.setFolder(folder.path());
        const qvtest::ServerInfo server = qvtest::mysqlServer();
        folder.addService(stores, Service, QStringLiteral("Service A"), server, db->name(), QStringLiteral("MySQL"),
                          uploads);
        // Loopback port 1 is expected to have no listener, so connecting fails quickly and without
        // leaving the machine.
        qvtest::ServerInfo nowhere;
        nowhere.host = QStringLiteral("127.0.0.1");
        nowhere.port = 1;
        nowhere.user = QStringLiteral("nobody");
        folder.addService(stores, DeadService, QStringLiteral("Dead"), nowhere, QStringLiteral("nodb"));
        AppFolder::addScript(stores, Service, Person.id, QStringLiteral("รายงานบุคคล"), PersonSql);
        AppFolder::addScript(stores, Service, Big.id, QStringLiteral("Big"),
                             QStringLiteral("SELECT n, label FROM big ORDER BY n"));
        AppFolder::addScript(stores, Service, Invalid.id, QStringLiteral("Invalid"),
                             QStringLiteral("#SQL_OPTIONS#\nREPORT_FREQ=NONE\n#SQL_OPTIONS#\nSELECT 1"));
        AppFolder::addScript(stores, Service, Slow.id, QStringLiteral("Slow"), QStringLiteral("SELECT SLEEP(1) AS s"));
        AppFolder::addScript(stores, DeadService, Unreachable.id, QStringLiteral("Unreachable"), twoProductScript());
        // If the example cannot be opened the form script is not registered. The fixture still
        // comes up, and the input script test then fails at showScript while the others go on.
        QFile form(QStringLiteral(QV_SOURCE_DIR "/examples/demo/scripts/input_form.txt"));
        if (form.open(QIODevice::ReadOnly))
            AppFolder::addScript(stores, Service, Form.id, QStringLiteral("Form"), QString::fromUtf8(form.readAll()));
        // Both lists are needed: one holds the registered services' scripts and the other the
        // scripts themselves, and until these calls the additions above may exist in memory alone.
        stores.saveRegScripts();
        stores.saveScripts();

        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        core = std::make_unique<AppCore>(clock, options);
        core->start({});
        page = std::make_unique<ui::ScriptPage>(*core);
        page->resize(900, 700);
        page->show();
    }
    // The page goes first because it refers to the core. The core is shut down next, while the
    // database and folder it uses still exist; the members are destroyed after this body.
    ~Fixture()
    {
        page.reset();
        core->shutdown();
    }

    // Searches the page's whole widget tree by objectName and type. A wrong name or type gives a
    // warning and a null pointer, which the callers use unchecked, so the warning tells which name
    // to look at.
    template<typename T>
    T *find(const QString &name) const
    {
        T *w = page->findChild<T *>(name);
        if (!w)
            qWarning("no widget %s", qPrintable(name));
        return w;
    }
    // Joins the first two columns as "name=value", in the order shown, so that one comparison
    // covers names, values and order together.
    QStringList parameterRows() const
    {
        QStringList rows;
        auto *list = find<QTreeWidget>(QStringLiteral("parameterList"));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + QLatin1Char('=') + list->topLevelItem(i)->text(1);
        return rows;
    }
    // Shows the script, clicks run and waits up to 20 seconds. True means that the run ended, not
    // that it succeeded, so callers still check the result. A script that showScript rejects
    // returns false before any click.
    bool runAndWait(const ScriptKey &key)
    {
        if (!page->showScript(key))
            return false;
        // The spy must exist before the click, or an early signal would be lost.
        QSignalSpy finished(&core->runs(), &RunController::runFinished);
        QTest::mouseClick(find<QToolButton>(QStringLiteral("runButton")), Qt::LeftButton);
        // wait() reports only signals that arrive while it is waiting. The second test catches a
        // run that finished during the click itself.
        return finished.wait(20000) || !finished.isEmpty();
    }
};

// Tests that need the database get a fixture; without a server they skip,
// unless the test command asked for every server test to run.
#define QV_REQUIRE_MYSQL() \
    if (!qvtest::mysqlServer().available()) { \
        if (qvtest::serversRequired()) \
            QFAIL("test server not configured (QV_REQUIRE_SERVERS is set)"); \
        QSKIP("test server not configured"); \
    }
// These have to be macros: QSKIP, QFAIL and QVERIFY return from the function they stand in, and
// inside a helper they would leave just the helper. The server test comes before the fixture,
// whose constructor already needs the database. The fixture becomes a local of the test, so its
// teardown runs on every return.
#define QV_FIXTURE(f) \
    QV_REQUIRE_MYSQL() \
    Fixture f; \
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()))

} // namespace

// Qt Test runs the private slots one after another. Those that need the core build their own
// fixture, so no script, result or chosen year carries over from one test to the next.
class ScriptPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What the user reads of a script: title, version, SQL, the check
    // result and the parameters with the values they will get; the year
    // list drives the year values.
    void selectingAScriptShowsItsTextAndParameters()
    {
        QV_FIXTURE(f);
        auto *years = f.find<QComboBox>(QStringLiteral("yearList"));
        // Nine entries, newest first: 2558 down to 2550.
        QCOMPARE(years->count(), 9);
        QCOMPARE(years->itemText(0), QStringLiteral("2558"));
        QCOMPARE(years->itemText(8), QStringLiteral("2550"));
        QCOMPARE(years->currentIndex(), -1);
        QCOMPARE(f.find<QLabel>(QStringLiteral("yearLabel"))->text(), QStringLiteral("  ปี: "));

        QVERIFY(f.page->showScript(Person));
        QCOMPARE(f.find<QLabel>(QStringLiteral("scriptTitle"))->text(), QStringLiteral("รายงานบุคคล"));
        QCOMPARE(f.find<QLabel>(QStringLiteral("scriptVersion"))->text(),
                 QStringLiteral("Script ID: 1    Script date: 2014-01-01"));
        QCOMPARE(f.page->sqlViewer()->toPlainText(), PersonSql);
        QVERIFY(f.page->sqlViewer()->isReadOnly());
        QCOMPARE(f.find<QLabel>(QStringLiteral("dbVender"))->text(), QStringLiteral("NOT_SPECIFIC"));
        // No year chosen: the list shows the fiscal year and chooses none.
        // The unit code in capitals is unknown to the list, though bound at run time.
        QCOMPARE(f.parameterRows(), QStringList({"rep_year=2015", "hoscode=10669", "HOSCODE=Null"}));
        QCOMPARE(years->currentIndex(), -1);

        // Entry 1 is 2557, and 2557 - 543 = 2014, the year value expected in the rows below. The
        // choice must also reach the core's parameters, since the list on the page is only their
        // display.
        years->setCurrentIndex(1); // "2557"
        QCOMPARE(f.core->params().selectedIndex(), 1);
        QCOMPARE(f.parameterRows(), QStringList({"rep_year=2014", "hoscode=10669", "HOSCODE=Null"}));
        // A later change of the view that does not lay it out again (a
        // finished submission, a failed run) keeps the chosen year's values.
        Q_EMIT f.core->browser().viewChanged();
        QCOMPARE(f.parameterRows(), QStringList({"rep_year=2014", "hoscode=10669", "HOSCODE=Null"}));
        // Before any run nothing can be submitted or exported.
        QVERIFY(!f.find<QToolButton>(QStringLiteral("submitButton"))->isEnabled());
        QVERIFY(!f.find<QToolButton>(QStringLiteral("exportCsvButton"))->isEnabled());
        // isHidden() looks at the widget's own flag. isVisible() would be false also when just a
        // parent is out of view, and would prove less here.
        QVERIFY(f.find<QToolButton>(QStringLiteral("saveButton"))->isHidden());
        QVERIFY(f.find<QToolButton>(QStringLiteral("eventsListButton"))->isHidden());
    }

    // A script the database check rejects says why: an unreachable
    // database in an error box, no matching product as "//INVALID_DB".
    void aScriptThatFailsItsCheckShowsWhy()
    {
        QV_FIXTURE(f);
        // The recorder is set up before showScript, because the error box is raised inside that
        // call.
        test::MessageBoxRecorder boxes;
        QVERIFY(!f.page->showScript(Unreachable));
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().at(0).icon, QMessageBox::Critical);
        QVERIFY(!boxes.shown().at(0).text.isEmpty());
        // The vendor label is emptied and not left with an older product's name.
        QCOMPARE(f.find<QLabel>(QStringLiteral("dbVender"))->text(), QString());
        QVERIFY(!f.find<QToolButton>(QStringLiteral("submitButton"))->isEnabled());

        // Cleared so that the next emptiness check speaks for the second script alone.
        boxes.clear();
        // The return value differs from the case above: having no matching product is a state the
        // page can show, so showScript succeeds and the reason appears in place of the SQL, with
        // no box.
        QVERIFY(f.page->showScript(Invalid));
        QVERIFY(boxes.shown().isEmpty());
        QCOMPARE(f.find<QLabel>(QStringLiteral("dbVender"))->text(), QStringLiteral("INVALID_DB"));
        QCOMPARE(f.page->sqlViewer()->toPlainText(), QStringLiteral("//INVALID_DB"));
    }

    // A run fills the grid in pages: the first rows come at once, the last
    // page only once the user scrolls to the end.
    void runFillsTheGridPageByPage()
    {
        QV_FIXTURE(f);
        ui::ResultGrid *grid = f.page->resultGrid();
        // Attached before the run so that it watches the model while it fills. In QtTest mode a
        // broken model rule is reported as a failure of this test.
        QAbstractItemModelTester tester(grid->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!grid->hasResult());
        QVERIFY(f.runAndWait(Big));
        // The run itself brings the result tab to the front; the test never switches tabs.
        auto *lower = f.find<QTabWidget>(QStringLiteral("lowerPanel"));
        QCOMPARE(lower->currentWidget()->objectName(), QStringLiteral("resultPage"));
        QCOMPARE(f.find<QLabel>(QStringLiteral("recordCount"))->text(), QStringLiteral("450 record(s)."));
        QVERIFY(f.find<QLabel>(QStringLiteral("recordCount"))->isVisible());
        QAbstractItemModel *model = grid->model();
        // The model gives its full row count at once, while the cells follow page by page. An
        // invalid value therefore means "not loaded yet", not "no such row".
        QCOMPARE(model->rowCount(), BigRows);
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("label"));
        QCOMPARE(grid->columnWidth(0), ui::ResultGrid::ColumnWidth);
        // The count is known when the run ends, but the cells may still be on their way, so the
        // value is polled for.
        QTRY_COMPARE(model->data(model->index(0, 1)).toString(), QStringLiteral("row 1"));
        // The last page is not fetched before it is in view.
        QVERIFY(!model->data(model->index(BigRows - 1, 0)).isValid());
        // Bringing the end into view is what asks for the last page; the test requests no rows
        // itself.
        grid->scrollToBottom();
        QTRY_COMPARE(model->data(model->index(BigRows - 1, 1)).toString(), QStringLiteral("row 450"));
        QVERIFY(f.find<QToolButton>(QStringLiteral("submitButton"))->isEnabled());
    }

    // "Export to CSV" writes the open result where the user chose, in the
    // program's CSV form; without a result nothing is asked.
    void exportWritesTheOpenResult()
    {
        QV_FIXTURE(f);
        const QString path = f.folder.file(QStringLiteral("chosen.csv"));
        int asked = 0;
        // Replaces the page's way of asking for a file name, so no dialog blocks the test, and
        // counts how often the user would have been asked.
        f.page->chooseCsvFile = [&] {
            ++asked;
            return path;
        };
        auto *exportButton = f.find<QToolButton>(QStringLiteral("exportCsvButton"));
        QVERIFY(f.page->showScript(Person));
        QVERIFY(!f.page->resultGrid()->exportAction()->isEnabled());
        // The action is triggered although it is disabled: the count must stay at 0 even when the
        // trigger does not come from a click.
        f.page->resultGrid()->exportAction()->trigger();
        QCOMPARE(asked, 0);

        QVERIFY(f.runAndWait(Person));
        // The button may come on slightly after runFinished, so its state is polled for before the
        // click. A click on a disabled button would do nothing.
        QTRY_VERIFY(exportButton->isEnabled());
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QCOMPARE(asked, 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte: a UTF-8 byte order mark, quotes around every field including numbers, and
        // CR LF after every line. The y column is 2015 because no year was chosen and the fiscal
        // year was bound.
        QCOMPARE(file.readAll(),
                 QByteArray("\xEF\xBB\xBF\"pid\",\"name\",\"y\"\r\n"
                            "\"1\",\""
                            + QStringLiteral("สมชาย").toUtf8()
                            + "\",\"2015\"\r\n"
                              "\"2\",\""
                            + QStringLiteral("มาลี").toUtf8() + "\",\"2015\"\r\n"));
        // Closed first because some platforms refuse to remove an open file.
        file.close();

        // The grid's own menu item writes the same file anew.
        QVERIFY(QFile::remove(path));
        QVERIFY(f.page->resultGrid()->exportAction()->isEnabled());
        f.page->resultGrid()->exportAction()->trigger();
        QCOMPARE(asked, 2);
        // The earlier copy was removed, so finding the file again proves a second write.
        QVERIFY(QFile::exists(path));
    }

    // An input script: no SQL to copy, its notes behind "คำอธิบาย", and
    // "Export to CSV" writes the rows typed in.
    void inputScriptShowsNotesAndExportsItsRows()
    {
        QV_FIXTURE(f);
        QVERIFY(f.page->showScript(Form));
        QCOMPARE(f.find<QLabel>(QStringLiteral("dbVender"))->text(), QStringLiteral("FORM_INPUT"));
        QVERIFY(f.find<QToolButton>(QStringLiteral("copySqlButton"))->isHidden());
        auto *notes = f.find<QPlainTextEdit>(QStringLiteral("reportNotes"));
        // The notes start out of view, and the same button opens and closes them, so both
        // directions are checked.
        QVERIFY(!notes->isVisible());
        QTest::mouseClick(f.find<QToolButton>(QStringLiteral("reportNotesButton")), Qt::LeftButton);
        QVERIFY(notes->isVisible());
        QVERIFY(notes->toPlainText().contains(QStringLiteral("เดือนที่รายงาน 1 ถึง 12")));
        QTest::mouseClick(f.find<QToolButton>(QStringLiteral("reportNotesButton")), Qt::LeftButton);
        QVERIFY(!notes->isVisible());

        // append() opens a new row, setValue() fills a field of it by column name, and post()
        // completes it. The order matters: the value needs a row to go into, and posting comes
        // last.
        f.core->input().append();
        f.core->input().setValue(QStringLiteral("note"), QStringLiteral("typed note"));
        f.core->input().post();
        const QString path = f.folder.file(QStringLiteral("rows.csv"));
        f.page->chooseCsvFile = [&] { return path; };
        auto *exportButton = f.find<QToolButton>(QStringLiteral("exportCsvButton"));
        // No run has taken place. For an input script the typed rows are what gets exported, so
        // the button is on without a result.
        QVERIFY(exportButton->isEnabled());
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Splitting at LF leaves CR at the end of each line and one empty piece after the last. A
        // header and one row thus give three pieces, and the typed row is the last but one.
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines.value(0).startsWith("\xEF\xBB\xBF\"hoscode\",\"rep_year\",\"rep_month\""));
        // The row typed in comes last, its unit code filled in on posting.
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.last(), QByteArray()); // every line ends with CR LF
        QVERIFY(lines.at(lines.size() - 2).startsWith("\"10669\""));
        QVERIFY(lines.at(lines.size() - 2).endsWith(",\"typed note\"\r"));
    }

    // While a run is in the worker the window keeps turning and the
    // commands that would clash are off; they come back when it ends.
    void commandsAreOffWhileARunIsInProgress()
    {
        QV_FIXTURE(f);
        QVERIFY(f.runAndWait(Person)); // an open result: export is on
        auto *run = f.find<QToolButton>(QStringLiteral("runButton"));
        auto *exportButton = f.find<QToolButton>(QStringLiteral("exportCsvButton"));
        auto *cancel = f.find<QToolButton>(QStringLiteral("cancelButton"));
        QTRY_VERIFY(run->isEnabled() && exportButton->isEnabled());
        QVERIFY(!cancel->isVisible());

        // The script sleeps for one second in the database, which is the time the checks below
        // have while the run is still going.
        QVERIFY(f.page->showScript(Slow));
        // Created after the first run, so the first signal recorded must be the one for the slow
        // script.
        QSignalSpy finished(&f.core->runs(), &RunController::runFinished);
        // Shows that the click during a page read was not answered with a refusal.
        test::MessageBoxRecorder boxes;
        // The grid may be reading a page as the user clicks: the run follows
        // that read instead of being refused.
        f.core->runs().fetchPage(Person, 0, ResultPageModel::PageRows);
        QTest::mouseClick(run, Qt::LeftButton);
        // The run may have to wait for the page read above, so the button is polled for and not
        // expected to be off at once.
        QTRY_VERIFY(!run->isEnabled());
        // Looking at another script meanwhile does not bring its commands back.
        QVERIFY(f.page->showScript(Person));
        QVERIFY(!run->isEnabled());
        QVERIFY(!exportButton->isEnabled());
        QVERIFY(!f.find<QToolButton>(QStringLiteral("runMenuButton"))->isEnabled());
        QVERIFY(cancel->isVisible());
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        // The signal names the script that was run, although the page has been showing another one
        // since.
        QCOMPARE(finished.at(0).at(0).value<ScriptKey>(), Slow);
        QVERIFY(boxes.shown().isEmpty());
        QTRY_VERIFY(run->isEnabled());
        QVERIFY(exportButton->isEnabled());
        QVERIFY(!cancel->isVisible());
    }

    // Submitting sends the result and closes it: the grid empties and
    // there is nothing left to export.
    void submitSendsAndClosesTheResult()
    {
        // The fixture macro does not fit here, because the collector must be running before its
        // address can be given to the fixture. Declared first, the collector also outlives the
        // core that sends to it.
        QV_REQUIRE_MYSQL();
        qvtest::LocalService collector;
        // start() returns an error text, and an empty one means success.
        const QString started = collector.start({QStringLiteral("--upload-path"), QStringLiteral("/upload")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        Fixture f(collector.url(QStringLiteral("/upload")));
        QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
        QVERIFY(f.runAndWait(Person));
        auto *submit = f.find<QToolButton>(QStringLiteral("submitButton"));
        QTRY_VERIFY(submit->isEnabled());
        QCOMPARE(f.page->resultGrid()->model()->rowCount(), 2);

        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_COMPARE(collector.uploads().size(), 1);
        // The upload can reach the collector before the job that sent it is finished. The result
        // is closed by the end of the job, so the grid is examined only when no job is pending.
        QTRY_VERIFY(f.core->jobs().pending() == 0);
        QCOMPARE(f.page->resultGrid()->model()->rowCount(), 0);
        QVERIFY(!f.find<QLabel>(QStringLiteral("recordCount"))->isVisible());
        QVERIFY(!f.find<QToolButton>(QStringLiteral("exportCsvButton"))->isEnabled());
        // Closing the result must leave the script ready to run again.
        QVERIFY(f.find<QToolButton>(QStringLiteral("runButton"))->isEnabled());
    }

    void copySqlPutsTheTextOnTheClipboard()
    {
        QV_FIXTURE(f);
        // Cleared so that text left by an earlier copy cannot make the test pass. What is expected
        // is the script as written, with its :names and not their values.
        QGuiApplication::clipboard()->clear();
        QVERIFY(f.page->showScript(Person));
        QTest::mouseClick(f.find<QToolButton>(QStringLiteral("copySqlButton")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), PersonSql);
    }

    // The commands the window carries out itself reach it as signals.
    void windowCommandsAreSignalled()
    {
        QV_FIXTURE(f);
        QVERIFY(f.page->showScript(Person));
        QSignalSpy schedule(f.page.get(), &ui::ScriptPage::scheduleRequested);
        QSignalSpy menu(f.page.get(), &ui::ScriptPage::runMenuRequested);
        QSignalSpy settings(f.page.get(), &ui::ScriptPage::parameterSettingsRequested);
        QTest::mouseClick(f.find<QToolButton>(QStringLiteral("scheduleButton")), Qt::LeftButton);
        QTest::mouseClick(f.find<QToolButton>(QStringLiteral("runMenuButton")), Qt::LeftButton);
        // Looked up through the base class, so the test holds whatever kind of button the page
        // uses.
        QTest::mouseClick(f.find<QAbstractButton>(QStringLiteral("parameterSettingsButton")), Qt::LeftButton);
        QCOMPARE(schedule.size(), 1);
        QCOMPARE(schedule.at(0).at(0).value<ScriptKey>(), Person);
        QCOMPARE(menu.size(), 1);
        QCOMPARE(settings.size(), 1);
    }

    // The SQL colours: what a reader needs to tell apart.
    void sqlHighlighting_data()
    {
        // Each row names a line, a word in it and the colour the word must have. Qt Test calls
        // sqlHighlighting once per row; "none" means that no format covers the word.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("kind");
        QTest::newRow("keyword any case") << "select a FrOm t"
                                          << "FrOm"
                                          << "keyword";
        QTest::newRow("parameter") << "WHERE h = :hoscode"
                                   << ":hoscode"
                                   << "parameter";
        // A doubled colon is a cast and must not start a parameter, while the single colon in the
        // row above does.
        QTest::newRow("cast is no parameter") << "SELECT a::text"
                                              << "text"
                                              << "none";
        // Text in quotes stays a string even where it contains a keyword; the comment row below
        // asks the same of comments.
        QTest::newRow("keyword inside quotes") << "SELECT 'from x'"
                                               << "from"
                                               << "string";
        QTest::newRow("line comment") << "SELECT 1 -- where"
                                      << "where"
                                      << "comment";
        QTest::newRow("number") << "LIMIT 25"
                                << "25"
                                << "number";
        QTest::newRow("identifier") << "SELECT person_id"
                                    << "person_id"
                                    << "none";
    }
    void sqlHighlighting()
    {
        QFETCH(QString, line);
        QFETCH(QString, word);
        QFETCH(QString, kind);
        ui::SqlViewer viewer;
        viewer.setPlainText(line);
        ui::SqlHighlighter *h = viewer.highlighter();
        // Used backwards below: key() turns a format found in the text into its kind. That works
        // only while the five formats differ from one another; a format that is not listed becomes
        // "other" and fails the comparison.
        const QHash<QString, QTextCharFormat> formats = {{"keyword", h->keywordFormat()},
                                                         {"parameter", h->parameterFormat()},
                                                         {"string", h->stringFormat()},
                                                         {"comment", h->commentFormat()},
                                                         {"number", h->numberFormat()}};
        // Takes the last occurrence: "FrOm" is found at 9 in "select a FrOm t".
        const int at = int(line.lastIndexOf(word));
        // The highlighter's colours are kept in the block's layout, not in the document's own
        // character formats, so they are read from there.
        const QList<QTextLayout::FormatRange> ranges = viewer.document()->firstBlock().layout()->formats();
        QString found = QStringLiteral("none");
        for (const QTextLayout::FormatRange &r : ranges) {
            // The range end is exclusive: start 9 and length 4 cover 9 to 12. One position decides
            // the kind, so only the word's first character is examined.
            if (r.start <= at && at < r.start + r.length)
                found = formats.key(r.format, QStringLiteral("other"));
        }
        QCOMPARE(found, kind);
    }

    // A block comment colours every line it spans, and only those.
    void blockCommentSpansLines()
    {
        ui::SqlViewer viewer;
        viewer.setPlainText(QStringLiteral("/* first\nselect\n*/ select"));
        const QTextCharFormat comment = viewer.highlighter()->commentFormat();
        const QTextBlock middle = viewer.document()->findBlockByNumber(1);
        QVERIFY(!middle.layout()->formats().isEmpty());
        QCOMPARE(middle.layout()->formats().last().format, comment);
        const QList<QTextLayout::FormatRange> last = viewer.document()->findBlockByNumber(2).layout()->formats();
        QVERIFY(std::any_of(last.begin(), last.end(), [&](const QTextLayout::FormatRange &r) {
            return r.start == 3 && r.format == viewer.highlighter()->keywordFormat();
        }));
        QVERIFY(viewer.lineNumberAreaWidth() > 0);
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ScriptPageTest)
#include "ScriptPageTest.moc"

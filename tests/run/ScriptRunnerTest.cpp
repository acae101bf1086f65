/*
 * Drives a ScriptRunner with a service, a script and an SQL text, then checks what the run leaves
 * behind: the outcome, the script's query and connection, the log and the alerts. ServerRun
 * repeats its tests on MariaDB and PostgreSQL, while the ScriptRun tests cover ODBC, missing
 * drivers and runs that stop before connecting. A test changes the profile, service or script in
 * its RunFixture first, since the run works from them. Where a database is used, the server is
 * required first, then the scratch database is made, and only then comes the run.
 */
#include "RunFixture.h"
#include "run/ScriptQuery.h"
#include "util/Error.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace qv;
using Outcome = ScriptRunner::Outcome;

namespace {

struct Alert
{
    QString title, text;
    int picture;
};

// Gives the position of the first match at or after from, or -1. The order checks rely on the -1:
// in a chain such as connect >= 0 && connect < probe, a missing line makes a comparison false, so
// absence fails the test just as a wrong order does.
int indexOf(const QStringList &lines, const std::function<bool(const QString &)> &pred, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (pred(lines.at(i)))
            return i;
    return -1;
}

auto startsWith(const QString &s)
{
    return [s](const QString &l) { return l.startsWith(s); };
}

class ServerRun : public ::testing::TestWithParam<RunFixture::Kind>
{
protected:
    void SetUp() override
    {
        f = std::make_unique<RunFixture>(GetParam());
        QObject::connect(&f->notifier, &Notifier::alertRaised, &f->notifier,
                         [this](const QString &t, const QString &x, int p) {
                             alerts.push_back({t, x, p});
                         });
    }
    std::unique_ptr<RunFixture> f;
    std::vector<Alert> alerts;
};

std::string kindName(const ::testing::TestParamInfo<RunFixture::Kind> &info)
{
    return info.param == RunFixture::Kind::MySql ? "MariaDB" : "PostgreSQL";
}

} // namespace

TEST_P(ServerRun, BindsParametersAndLogsAroundTheStatement)
{
    QV_REQUIRE_SERVER(f->server());
    f->createDatabase();
    // Pasted into the statement, this value would close the literal and start a DROP TABLE; its
    // tail adds a backslash, both kinds of quote and a parameter name. It has to come back
    // unchanged as one text, which shows that it was bound and not spliced in, and that its
    // :hoscode was not replaced in turn.
    const QString hostile = QStringLiteral("x'); DROP TABLE person; -- \\' \" :hoscode");
    f->profile.hosname = hostile;
    // Two look-alikes must not count as markers: :not_a_param stands in a comment and ':x' in a
    // literal. :hoscode is used twice and needs its value in both places.
    QString sql = QStringLiteral("SELECT pid, name, :hosname AS echoed, :rep_year AS rep_year -- :not_a_param\n"
                                 "FROM person WHERE hoscode = :hoscode AND ':x' <> :hoscode ORDER BY pid");
    // PostgreSQL's cast operator is made of colons too, so :rep_year::int has to be read as the
    // marker rep_year followed by a cast to int. With 2015 bound, next_year is 2015 + 1 = 2016.
    if (!f->mysql())
        sql.replace(QStringLiteral("AS rep_year"), QStringLiteral("AS rep_year, :rep_year::int + 1 AS next_year"));
    int shownCount = -1;
    QString shownText;
    QObject::connect(&f->runner, &ScriptRunner::resultShown, &f->runner, [&](int n, const QString &t) {
        shownCount = n;
        shownText = t;
    });

    ASSERT_EQ(f->runner.run(&f->service, &f->script, sql), Outcome::Succeeded) << f->log.text().toStdString();

    ScriptQuery &q = *f->script.query;
    ASSERT_TRUE(q.isOpen());
    EXPECT_EQ(q.recordCount(), 2);
    EXPECT_EQ(shownCount, 2);
    EXPECT_EQ(shownText, QStringLiteral("2 record(s)."));
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("สมชาย ใจดี"));
    EXPECT_EQ(q.value(2).toString(), hostile);
    EXPECT_EQ(q.value(3).toString(), QStringLiteral("2015")); // no year selected on 5 November 2014
    if (!f->mysql()) {
        EXPECT_EQ(q.value(4).toInt(), 2016);
    }
    // The run leaves the year it used selected, so a value built from the year later, such as a
    // file id, no longer falls back to the calendar year.
    EXPECT_EQ(f->params.selectedIndex(), 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^_20[0-9]{12}$")).match(q.runStamp).hasMatch())
        << q.runStamp.toStdString();
    {
        QSqlQuery check(QSqlDatabase::database(f->db->connectionName()));
        ASSERT_TRUE(check.exec(QStringLiteral("SELECT COUNT(*) FROM person")));
        ASSERT_TRUE(check.next());
        EXPECT_EQ(check.value(0).toInt(), 3);
    }

    // The positions are looked up separately and compared afterwards to prove the order of the
    // trace: connect, read the server's time, announce the script, prepare, list the parameter
    // values, report the time used.
    const QStringList lines = f->log.lines();
    const QString startLine = LogPage::stampOf(f->clock.now()) + QStringLiteral(" กำลังประมวลผล 1001");
    const int connect = indexOf(lines, startsWith(QStringLiteral("Connect: ")));
    const int probe = indexOf(lines, startsWith(QStringLiteral("Execute: SELECT NOW() AS cur_datetime")));
    const int start = lines.indexOf(startLine);
    const int prepare = indexOf(lines, startsWith(QStringLiteral("Prepare: SELECT pid")));
    const int values = indexOf(lines, startsWith(QStringLiteral(":hosname(String,IN)='") + hostile));
    const int end = indexOf(lines, [](const QString &l) {
        return l.startsWith(QStringLiteral("::")) && l.contains(QStringLiteral(" ประมวลผลเสร็จสิ้น ใช้เวลาประมวลผล: "))
            && l.endsWith(QStringLiteral(" (H:M:S:MS)"));
    });
    EXPECT_TRUE(connect >= 0 && connect < probe && probe < start && start < prepare && prepare < values && values < end)
        << f->log.text().toStdString();
    ASSERT_LT(end + 1, lines.size());
    EXPECT_EQ(lines.at(end + 1), QString());
    // Each trace event is "::" + now, the text, and an empty line.
    EXPECT_EQ(lines.at(connect - 1), LogPage::stampOf(f->clock.now()));
    EXPECT_FALSE(f->log.text().contains(f->server().password));
    EXPECT_EQ(f->script.log, lines);
    EXPECT_TRUE(alerts.empty());
}

// Pointers and name are taken after the first run and compared after the second. The script's
// connection and query objects are kept and filled again, so a pointer to them stays valid from
// one run to the next.
TEST_P(ServerRun, SecondRunReusesTheConnectionAndClosesTheFirstResult)
{
    QV_REQUIRE_SERVER(f->server());
    f->createDatabase();
    ASSERT_EQ(f->runner.run(&f->service, &f->script, QStringLiteral("SELECT pid FROM person")), Outcome::Succeeded);
    auto *connection = f->script.connection.get();
    auto *query = f->script.query.get();
    const QString name = connection->connectionName();
    // The number of lines so far is also the index of the second run's first line, which splits
    // the log between the runs without clearing it.
    const int firstEnd = f->log.lines().size();

    ASSERT_EQ(f->runner.run(&f->service, &f->script, QStringLiteral("SELECT pid FROM person WHERE pid > 1")),
              Outcome::Succeeded);
    EXPECT_EQ(f->script.connection.get(), connection);
    EXPECT_EQ(f->script.query.get(), query);
    EXPECT_EQ(connection->connectionName(), name);
    EXPECT_EQ(query->recordCount(), 2);
    const QStringList lines = f->log.lines();
    // The first run let its connection go once its rows were kept; the
    // second connects again under the same name.
    const int released = indexOf(lines, startsWith(QStringLiteral("Disconnect: ")), 0);
    EXPECT_TRUE(released >= 0 && released < firstEnd);
    EXPECT_GE(indexOf(lines, startsWith(QStringLiteral("Connect: ")), firstEnd), 0);

    int ours = 0;
    for (const QString &c : QSqlDatabase::connectionNames())
        ours += c == name;
    EXPECT_EQ(ours, 1);
}

// A statement the server rejects does not throw out of run: the caller gets Failed, runFailed is
// emitted, the log gets a class line and a message line, and one alert shows the same message.
TEST_P(ServerRun, FailureIsLoggedAlertedAndNotPassedOn)
{
    QV_REQUIRE_SERVER(f->server());
    f->createDatabase();
    bool failedSignal = false;
    QObject::connect(&f->runner, &ScriptRunner::runFailed, &f->runner, [&] { failedSignal = true; });

    EXPECT_EQ(f->runner.run(&f->service, &f->script, QStringLiteral("SELEC 1")), Outcome::Failed);
    EXPECT_TRUE(failedSignal);
    EXPECT_FALSE(f->script.query->isOpen());
    const QStringList lines = f->log.lines();
    const int cls = lines.indexOf(QStringLiteral("Exception class name = EDatabaseError"));
    ASSERT_GE(cls, 0) << f->log.text().toStdString();
    ASSERT_LT(cls + 1, lines.size());
    ASSERT_TRUE(lines.at(cls + 1).startsWith(QStringLiteral("Exception message = ")));
    // The prefix "Exception message = " has 20 characters, so mid(20) leaves the bare message,
    // which must equal the text of the alert.
    const QString message = lines.at(cls + 1).mid(20);
    EXPECT_FALSE(message.isEmpty());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Error:"));
    EXPECT_EQ(alerts[0].text, message);
    EXPECT_EQ(alerts[0].picture, 8);
    EXPECT_EQ(f->script.log, lines);

    // A wrong password fails at the connect, and shows up nowhere.
    f->log.clear();
    alerts.clear();
    // The service holds the password in its stored form, so the wrong one is converted as well.
    // The refusal then comes from the login and not from reading the setting.
    f->service.dbPassword = RunFixture::storedForm(QStringLiteral("Wr0ng-Pa55word"));
    EXPECT_EQ(f->runner.run(&f->service, &f->script, QStringLiteral("SELECT 1")), Outcome::Failed);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(f->log.text().contains(QStringLiteral("Wr0ng-Pa55word")));
    EXPECT_FALSE(f->log.text().contains(f->server().password));
    EXPECT_TRUE(f->log.lines().contains(QStringLiteral("Exception class name = EDatabaseError")));
}

// Each product's own comments and string escapes, before and between the
// parameters: a comment holding a quote or a parameter name, a quote
// escaped with a backslash, a dollar-quoted body (PostgreSQL).
TEST_P(ServerRun, ProductCommentsAndEscapesKeepTheParameters)
{
    QV_REQUIRE_SERVER(f->server());
    f->createDatabase();
    const QString sql = f->mysql()
        ? QStringLiteral("SELECT pid, 'it\\'s' AS lit, :hoscode AS h, \"a\\\":b\" AS d # this unit's rows\n"
                         "# was :oldcode\n"
                         "FROM person WHERE hoscode = :hoscode ORDER BY pid")
        : QStringLiteral("SELECT pid, E'it\\'s' AS lit, :hoscode AS h, $$a\":b's$$ AS d -- this unit's rows\n"
                         "/* was :oldcode /* nested */ ? */\n"
                         "FROM person WHERE hoscode = :hoscode AND 'C:\\' <> :hosname ORDER BY pid");

    ASSERT_EQ(f->runner.run(&f->service, &f->script, sql), Outcome::Succeeded) << f->log.text().toStdString();

    ScriptQuery &q = *f->script.query;
    EXPECT_EQ(q.recordCount(), 2);
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("it's"));
    EXPECT_EQ(q.value(2).toString(), QStringLiteral("10669"));
    EXPECT_EQ(q.value(3).toString(), f->mysql() ? QStringLiteral("a\":b") : QStringLiteral("a\":b's"));
    // A name is listed once however often it is used, in the order of first use; oldcode and b
    // must be absent.
    EXPECT_EQ(q.paramNames(),
              f->mysql() ? QStringList{QStringLiteral("hoscode")}
                         : QStringList({QStringLiteral("hoscode"), QStringLiteral("hosname")}));
}

// A name outside the seven and an empty profile member receive the empty
// text, not NULL (the fixture's profile has no sub-district code).
TEST_P(ServerRun, UnknownNameAndEmptyProfileMemberBindTheEmptyText)
{
    QV_REQUIRE_SERVER(f->server());
    f->createDatabase();
    // CONCAT in MariaDB and || in PostgreSQL give NULL as soon as one operand is NULL, so a result
    // of x shows that an empty text was bound. The ::text casts are there because IS NULL gives
    // PostgreSQL nothing from which to infer a parameter's type.
    const QString sql = f->mysql()
        ? QStringLiteral("SELECT CONCAT('x', :nosuch) AS c, :nosuch IS NULL AS u, :subdistcode IS NULL AS e, "
                         "CHAR_LENGTH(:subdistcode) AS n")
        : QStringLiteral(
            "SELECT 'x'::text || :nosuch AS c, :nosuch::text IS NULL AS u, :subdistcode::text IS NULL AS e, "
            "CHAR_LENGTH(:subdistcode::text) AS n");

    ASSERT_EQ(f->runner.run(&f->service, &f->script, sql), Outcome::Succeeded) << f->log.text().toStdString();

    ScriptQuery &q = *f->script.query;
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("x"));
    EXPECT_FALSE(q.value(1).toBool());
    EXPECT_FALSE(q.value(2).toBool());
    EXPECT_EQ(q.value(3).toInt(), 0);
    // toInt() turns NULL into 0 as well, so the length 0 above proves something only together with
    // this check.
    EXPECT_FALSE(q.isNull(3));
    EXPECT_TRUE(f->log.text().contains(QStringLiteral(":nosuch(String,IN)=''")));
}

// The check found no SQL section for this database: the editor's
// placeholder text is not sent; the run fails naming the product, and the
// trace shows no connect and no statement.
TEST_P(ServerRun, ScriptWithoutSectionForTheProductIsNotSent)
{
    QV_REQUIRE_SERVER(f->server());
    f->createDatabase();
    if (f->mysql())
        f->service.provider.clear(); // the default product
    const QString product = f->mysql() ? QStringLiteral("MySQL") : QStringLiteral("PostgreSQL");
    f->script.checkResult = QStringLiteral("INVALID_DB");
    bool failedSignal = false;
    QObject::connect(&f->runner, &ScriptRunner::runFailed, &f->runner, [&] { failedSignal = true; });

    EXPECT_EQ(f->runner.run(&f->service, &f->script, QStringLiteral("//INVALID_DB")), Outcome::Failed);

    EXPECT_TRUE(failedSignal);
    const QStringList lines = f->log.lines();
    EXPECT_LT(indexOf(lines, startsWith(QStringLiteral("Connect: "))), 0) << f->log.text().toStdString();
    EXPECT_LT(indexOf(lines, startsWith(QStringLiteral("Execute: "))), 0);
    EXPECT_LT(indexOf(lines, startsWith(QStringLiteral("Prepare: "))), 0);
    EXPECT_FALSE(f->script.connection && f->script.connection->connected());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Error:"));
    EXPECT_TRUE(alerts[0].text.contains(QLatin1Char('"') + product + QLatin1Char('"'))) << alerts[0].text.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Exception message = ") + alerts[0].text));
    EXPECT_EQ(f->script.log, lines);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerRun, ::testing::Values(RunFixture::Kind::MySql, RunFixture::Kind::Postgres),
                         kindName);

TEST(ScriptRun, OdbcProviderRunsThroughTheMariaDbDriver)
{
    RunFixture f(RunFixture::Kind::MySql);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    f.useOdbc();
    ASSERT_EQ(f.runner.run(&f.service, &f.script,
                           QStringLiteral("SELECT name, birth FROM person WHERE hoscode = '10669' ORDER BY pid")),
              ScriptRunner::Outcome::Succeeded)
        << f.log.text().toStdString();
    ScriptQuery &q = *f.script.query;
    EXPECT_EQ(q.recordCount(), 2);
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("สมชาย ใจดี"));
    EXPECT_EQ(q.value(1).toDate(), QDate(1980, 2, 29));
    EXPECT_FALSE(f.log.text().contains(f.server().password));
    // The driver string in the Connect line shows that the run went through ODBC and not through
    // the native MySQL driver.
    EXPECT_TRUE(f.log.text().contains(QStringLiteral("Connect: ODBC qvtest@DRIVER={MariaDB Unicode}")));
}

// Qt 6.4's ODBC driver counts the terminating NUL of a bound text in its
// length (LENGTH(?) of "10669" read 6 through the MariaDB driver), so a
// parameter compared in WHERE matched nothing. Texts must arrive exact,
// Thai included; an unknown name and an empty profile member arrive as the
// empty text. A quote in a comment must not hide the markers after it from
// Qt's own scan of the statement.
TEST(ScriptRun, OdbcProviderBindsParameters)
{
    RunFixture f(RunFixture::Kind::MySql);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    f.useOdbc();
    ASSERT_EQ(
        f.runner.run(&f.service, &f.script,
                     QStringLiteral("SELECT name, :hosname AS h, CHAR_LENGTH(:hoscode) AS n, :nosuch IS NULL AS u, "
                                    "CONCAT('x', :nosuch, :subdistcode) AS c -- the unit's rows\n"
                                    "FROM person WHERE hoscode = :hoscode ORDER BY pid")),
        ScriptRunner::Outcome::Succeeded)
        << f.log.text().toStdString();
    ScriptQuery &q = *f.script.query;
    EXPECT_EQ(q.recordCount(), 2);
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("สมชาย ใจดี"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("โรงพยาบาลทดสอบ"));
    EXPECT_EQ(q.value(2).toInt(), 5);
    EXPECT_EQ(q.value(3).toInt(), 0);
    // Only two empty texts give a bare x here: a NULL would make the whole CONCAT NULL, and a
    // stray NUL character would lengthen it.
    EXPECT_EQ(q.value(4).toString(), QStringLiteral("x"));
    EXPECT_TRUE(f.log.text().contains(QStringLiteral(":hoscode(String,IN)='10669'")));

    // The same statement runs again on the same connection with new values.
    f.profile.hoscode = QStringLiteral("99999");
    // The text from sql() still has its named markers, so it can be run again. The new code picks
    // the one row of unit 99999; keeping the old value bound would give two rows.
    ASSERT_EQ(f.runner.run(&f.service, &f.script, q.sql()), ScriptRunner::Outcome::Succeeded);
    EXPECT_EQ(q.recordCount(), 1);
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("other"));
}

// A unit code of four digits ends the run before a connection object is made or a line is logged,
// so this test needs no server.
TEST(ScriptRun, ShortUnitCodeAsksForSettingsAndConnectsNothing)
{
    RunFixture f(RunFixture::Kind::MySql);
    f.profile.hoscode = QStringLiteral("1066");
    int asked = 0;
    QObject::connect(&f.runner, &ScriptRunner::openSettingsRequested, &f.runner, [&] { ++asked; });
    EXPECT_EQ(f.runner.run(&f.service, &f.script, QStringLiteral("SELECT 1")), Outcome::NeedsSettings);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(f.script.connection);
    EXPECT_TRUE(f.log.lines().isEmpty());

    f.profile.hoscode = QStringLiteral("10669");
    EXPECT_EQ(f.runner.run(&f.service, nullptr, QStringLiteral("SELECT 1")), Outcome::NoScript);
}

TEST(ScriptRun, PortThatIsNoNumberReachesTheCallerUnlogged)
{
    RunFixture f(RunFixture::Kind::MySql);
    // The third character is the letter o, so the conversion to a number fails. This error leaves
    // run as an exception instead of becoming Failed, and the log page, the alerts and the log
    // kept in the script stay as they were.
    f.service.dbPort = QStringLiteral("33o6");
    f.script.log = QStringList{QStringLiteral("earlier")};
    int alerts = 0;
    QObject::connect(&f.notifier, &Notifier::alertRaised, &f.notifier, [&] { ++alerts; });
    try {
        f.runner.run(&f.service, &f.script, QStringLiteral("SELECT 1"));
        // FAIL() leaves the test by returning, so the catch below does not swallow it.
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.typeName(), QStringLiteral("EConvertError"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("33o6")));
    }
    EXPECT_TRUE(f.log.lines().isEmpty());
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(f.script.log, QStringList{QStringLiteral("earlier")});
}

// A missing driver ends as an ordinary failed run, whose message names the provider and what it
// needs. Each case pairs a provider with a word that its message must contain.
TEST(ScriptRun, ProviderWithoutDriverFailsWithWhatToInstall)
{
    struct Case
    {
        QString provider, mentions;
    };
    const QList<Case> cases{{"Oracle", "QOCI"}, {"SQL Server", "FreeTDS"}, {"Access", "mdbtools"}, {"DB2", "DB2"}};
    for (const Case &c : cases) {
        // With the driver installed, the run would get past the point tested here and end
        // differently, so the case is left out. DB2 has no such exception and is expected to fail
        // on every machine.
        if (c.provider == QLatin1String("SQL Server") && odbcDriverRegistered(QStringLiteral("FreeTDS")))
            continue;
        if (c.provider == QLatin1String("Access") && odbcDriverRegistered(QStringLiteral("MDBTools")))
            continue;
        if (c.provider == QLatin1String("Oracle") && QSqlDatabase::isDriverAvailable(QStringLiteral("QOCI")))
            continue;
        RunFixture f(RunFixture::Kind::MySql);
        f.service.provider = c.provider;
        QString alertText;
        QObject::connect(&f.notifier, &Notifier::alertRaised, &f.notifier,
                         [&](const QString &, const QString &text, int) { alertText = text; });
        EXPECT_EQ(f.runner.run(&f.service, &f.script, QStringLiteral("SELECT 1")), Outcome::Failed);
        EXPECT_TRUE(alertText.contains(c.provider)) << alertText.toStdString();
        EXPECT_TRUE(alertText.contains(c.mentions)) << alertText.toStdString();
        EXPECT_TRUE(f.log.lines().contains(QStringLiteral("Exception message = ") + alertText));
    }
}

/*
 * Checks how archives that an address did not acknowledge are kept, planned and sent again. The
 * retry policy is tested as plain arithmetic, then the outbox with a hand-made archive, then the
 * whole path: a submission to two local services leaves an entry, and a controller round sends it
 * again through the job queue. A manual clock and a fixed random value of 0.5 make the planned
 * times exact, so tests move the clock instead of waiting. Outbox and history are kept under the
 * application folder, which is how state outlives the objects.
 */
#include "run/Outbox.h"
#include "../catalog/InputFixture.h"
#include "app/OutboxController.h"
#include "catalog/ScriptDocument.h"
#include "data/HistoryStore.h"
#include "data/Stores.h"
#include "run/JobQueue.h"
#include "run/RetryPolicy.h"
#include "run/SubmitCommand.h"
#include "schedule/EventList.h"
#include "support/LocalService.h"
#include "support/QtPrinters.h"
#include "util/LogPage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace qv;
using qvtest::LocalService;

namespace {

// Expected times are offsets from this moment. It is in UTC so that the GMT dates below compare
// directly with it.
const QDateTime Now(QDate(2014, 11, 5), QTime(9, 0), QTimeZone::utc());

TEST(RetryPlan, BackOffSpreadAndRetryAfter)
{
    struct Case
    {
        int failures;
        qint64 base;
    };
    // The wait grows with the number of failures and stays at 7200 s from the fourth on; 40
    // failures checks that cap.
    for (const Case c : {Case{1, 60}, Case{2, 300}, Case{3, 1800}, Case{4, 7200}, Case{40, 7200}}) {
        EXPECT_EQ(RetryPolicy::baseDelaySecs(c.failures), c.base) << c.failures;
        EXPECT_EQ(RetryPolicy::spreadDelaySecs(c.failures, 0.5), c.base);
        // The random value moves the wait by up to a fifth either way: a base of 60 s gives 48 s
        // at 0.0, 60 s at 0.5 and 72 s just below 1.0.
        EXPECT_EQ(RetryPolicy::spreadDelaySecs(c.failures, 0.0), qint64(c.base * 0.8));
        EXPECT_EQ(RetryPolicy::spreadDelaySecs(c.failures, 0.999999), qint64(c.base * 1.2));
    }

    struct After
    {
        const char *value;
        qint64 secs;
    };
    // A value is either seconds or an HTTP date measured from Now, so 09:10 gives 600 and a past
    // date gives 0. Huge values are capped. Empty, negative or wordy values, and a date without
    // its zone, give -1, which is distinct from a valid 0.
    for (const After a : {After{"120", 120}, After{" 0 ", 0}, After{"Wed, 05 Nov 2014 09:10:00 GMT", 600},
                          After{"Wed, 05 Nov 2014 08:00:00 GMT", 0}, After{"999999999", RetryPolicy::MaxRetryAfterSecs},
                          After{"", -1}, After{"-5", -1}, After{"soon", -1}, After{"Wed, 05 Nov 2014 09:10:00", -1}})
        EXPECT_EQ(RetryPolicy::retryAfterSecs(QString::fromLatin1(a.value), Now), a.secs) << a.value;

    // A Retry-After longer than the back-off wins and is never shortened by the spread.
    EXPECT_EQ(RetryPolicy::nextAttempt(1, Now, QStringLiteral("600"), 0.0), Now.addSecs(600));
    // With a Retry-After the spread only adds: 0.0 leaves 600 s as it is, and 0.5 makes it 660 s.
    EXPECT_EQ(RetryPolicy::nextAttempt(1, Now, QStringLiteral("600"), 0.5), Now.addSecs(660));
    // A short one does not bring the next attempt before the back-off.
    EXPECT_EQ(RetryPolicy::nextAttempt(3, Now, QStringLiteral("5"), 0.5), Now.addSecs(1800));
    // An unreadable header counts as none, leaving the plain wait of 300 s after two failures.
    EXPECT_EQ(RetryPolicy::nextAttempt(2, Now, QStringLiteral("junk"), 0.5), Now.addSecs(300));
}

// 10,000 units submit on the same minute while their collector is down for an
// hour. After it comes back the retries must arrive spread out, not as one wave,
// and every archive must be delivered exactly once.
TEST(RetryPlan, TenThousandAgentsAfterAnOutageArriveSpreadOut)
{
    constexpr int Agents = 10000;
    const QDateTime downUntil = Now.addSecs(3600);
    // The fixed seed makes the simulated run repeatable, so the limits below do not pass or fail
    // by chance.
    std::mt19937 random(20141105);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::map<qint64, int> perMinute; // successful arrivals after the collector returned
    int delivered = 0;
    int maxAttempts = 0;
    for (int agent = 0; agent < Agents; ++agent) {
        // Each submits somewhere within the scheduled minute.
        QDateTime at = Now.addSecs(qint64(unit(random) * 60));
        int failures = 0;
        bool done = false;
        // The bound ends the loop even if the policy stopped moving the time forward; such an
        // agent would then be missing from the delivered count.
        while (!done && failures < 100) {
            if (at >= downUntil) {
                // Whole minutes since the return are the buckets; the condition above keeps the
                // difference from being negative.
                ++perMinute[downUntil.secsTo(at) / 60];
                ++delivered;
                done = true;
            } else {
                ++failures;
                // The failure is counted first, so the first retry is planned with 1. The empty
                // header leaves the spread back-off alone to separate the agents.
                at = RetryPolicy::nextAttempt(failures, at, QString(), unit(random));
            }
        }
        maxAttempts = std::max(maxAttempts, failures + 1);
    }
    EXPECT_EQ(delivered, Agents);
    // The first three waits add up to at most 72 + 360 + 2160 = 2592 s, still inside the outage,
    // so the fourth attempt fails too. The next wait is at least 5760 s and ends after the return,
    // which makes five attempts.
    EXPECT_LE(maxAttempts, 6);
    const auto busiest = std::max_element(perMinute.begin(), perMinute.end(),
                                          [](const auto &a, const auto &b) { return a.second < b.second; });
    // That last wait ranges from 5760 to 8640 s, a window of 48 minutes. An even spread puts about
    // 208 of the 10,000 agents in a minute, against a limit of 300.
    EXPECT_LE(busiest->second, Agents * 3 / 100) << "minute " << busiest->first << " after the return";
    EXPECT_GE(perMinute.size(), 40u);
}

TEST(OutboxStore, EntriesAreRetriedPlannedAndExpire)
{
    QTemporaryDir dir;
    ManualClock clock(Now);
    Outbox outbox(dir.path(), clock);
    // 0.5 is the middle of the spread, so planned waits equal the base delays.
    outbox.setRandom([] { return 0.5; });
    outbox.setRetryDays(1);
    QDir(dir.path()).mkpath(QStringLiteral("Export"));
    const QString fileId = QStringLiteral("901_10669_2014_20141105090000_0000001");
    // The archive is made by hand because this test records results directly, without a submission
    // that would create it.
    QFile archive(outbox.archivePath(fileId));
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write("zip");
    archive.close();

    Outbox::Entry common;
    common.fileId = fileId;
    common.serviceId = QStringLiteral("http://svc-1/");
    common.scriptId = QStringLiteral("901");
    // Only the address that did not acknowledge should leave an entry; the first result counts as
    // delivered.
    outbox.recordSubmission(common,
                            {{QStringLiteral("http://a/"), QStringLiteral("File(x) uploaded successfully"), {}, Now},
                             {QStringLiteral("http://b/"), QStringLiteral("Error: 404"), {}, Now}});
    ASSERT_EQ(outbox.entries().size(), 1);
    const Outbox::Entry e = outbox.entries().first();
    EXPECT_EQ(e.address, QStringLiteral("http://b/"));
    // The submission itself is the first attempt, so the first retry waits the 60 s of one
    // failure.
    EXPECT_EQ(e.attempts, 1);
    EXPECT_EQ(e.nextAttempt, Now.addSecs(60));
    EXPECT_TRUE(outbox.due().isEmpty());
    // The archive cannot be released while an entry still owes it to an address.
    EXPECT_FALSE(outbox.releaseArchive(fileId));
    EXPECT_TRUE(archive.exists());

    // Failures walk the back-off; past the retry days nothing more is planned.
    const QList<qint64> delays{300, 1800, 7200};
    for (int attempt = 0; attempt < 30 && outbox.entries().first().nextAttempt.isValid(); ++attempt) {
        const QDateTime at = outbox.entries().first().nextAttempt;
        // Moving the clock exactly to the planned moment checks that an entry is due at that time,
        // not only after it.
        clock.set(at);
        ASSERT_EQ(outbox.due().size(), 1);
        EXPECT_FALSE(outbox.recordRetry(fileId, {QStringLiteral("http://b/"), QStringLiteral("Error: 503"), {}, at}));
        const QDateTime next = outbox.entries().first().nextAttempt;
        if (next.isValid()) {
            EXPECT_EQ(at.secsTo(next), delays.value(attempt, 7200));
        }
    }
    const Outbox::Entry expired = outbox.entries().first();
    EXPECT_FALSE(expired.nextAttempt.isValid());
    // Attempts fall at 60, 360, 2160 and 9360 s, then every 7200 s. The last one within the day of
    // 86,400 s is at 81,360; the next would be at 88,560, so none is planned. Both bounds together
    // show that retries stop neither late nor early.
    EXPECT_LE(expired.lastAttempt, Now.addDays(1));
    EXPECT_GT(expired.lastAttempt.addSecs(7200), Now.addDays(1));
    EXPECT_TRUE(outbox.due().isEmpty());

    // The user asks for it again; acknowledged, the entry and the archive go.
    EXPECT_EQ(outbox.makeDue(fileId), 1);
    ASSERT_EQ(outbox.due().size(), 1);
    // True means the entry was settled by this result; the failed retries above returned false.
    EXPECT_TRUE(outbox.recordRetry(
        fileId, {QStringLiteral("http://b/"), QStringLiteral("File(x) uploaded successfully"), {}, clock.now()}));
    EXPECT_TRUE(outbox.entries().isEmpty());
    EXPECT_TRUE(outbox.releaseArchive(fileId));
    EXPECT_FALSE(archive.exists());
}

TEST(OutboxStore, StoredFileIdsThatAreNotFileNamesAreRefused)
{
    QTemporaryDir dir;
    ManualClock clock(Now);
    Outbox outbox(dir.path(), clock);
    QFile f(outbox.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written straight to the store file, because the test needs an id that does not come from a
    // submission. Reading the entry works; the refusal comes when the id is used to drop it.
    f.write(R"({"entries":[{"file_id":"../../etc/x","address":"http://a/","next_attempt":""}]})");
    f.close();
    ASSERT_EQ(outbox.entries().size(), 1);
    EXPECT_THROW(outbox.drop(QStringLiteral("../../etc/x")), Error);

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{not json");
    f.close();
    // Broken JSON must raise an error; read as an empty list, it would hide deliveries that are
    // still owed.
    EXPECT_THROW(outbox.entries(), Error);
}

// A submission through the real collector: one address acknowledges, the
// other is down (503 with Retry-After) and is served later from the outbox.
class OutboxDeliveryTest : public ::testing::Test, public InputFixture
{
protected:
    void SetUp() override
    {
        clock.set(Now);
        // The stores and the outbox use the same folder, so a test can open second copies of both
        // and see the saved state.
        stores.setFolder(app());
        service.id = QStringLiteral("http://svc-1/");
        script.id = QStringLiteral("901");
        script.title = QStringLiteral("แบบรายงาน");
        script.checkResult = QStringLiteral("FORM_INPUT");
        const QList<FieldRowDef> rows{
            {QStringLiteral("opd"), QStringLiteral("visits"), QStringLiteral("int(11)"), QStringLiteral("Visits")}};
        // The script has to be shown before a row is appended, since it defines the visits field
        // that the row fills.
        templates.show(script, ScriptDocument(document(QStringLiteral("SCRIPT_FLOW=FORM_INPUT"), rows)),
                       ScriptKind::FormInput);
        input.append();
        input.setValue(QStringLiteral("visits"), 7);
        input.post();
        // The path must be set before setBusy() writes to it, and the file is written before the
        // service that uses it starts.
        statusFile = busy.path(QStringLiteral("status"));
        setBusy("503 600");
        QString failure = good.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        failure = busy.start({QStringLiteral("--upload-status-file"), statusFile});
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        service.uploadUrls = {good.url(QStringLiteral("/upload")), busy.url(QStringLiteral("/upload"))};
        // Without this link the submit command would have no outbox in which to record the refused
        // address.
        submit.setOutbox(&outbox);
        outbox.setRandom([] { return 0.5; });
    }

    // Sets the busy service's next answers while it runs. The line holds the HTTP status and,
    // optionally, the Retry-After seconds: "503 600" asks for ten minutes, while "503" leaves the
    // wait to the back-off.
    void setBusy(const QByteArray &line)
    {
        QFile f(statusFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(line);
    }

    // Runs one retry round to its end; false when nothing was due.
    bool retryRound(OutboxController &sender)
    {
        const quint64 id = sender.retryDue();
        // The id is 0 when nothing was due, and it is passed on all the same, so waitFor() has to
        // return for it as well.
        jobs.waitFor(id);
        return id != 0;
    }

    QStringList statusesOf(const QString &fileId)
    {
        // Loading a fresh copy from disk shows what was really saved, not what the fixture's
        // stores hold in memory.
        Stores saved;
        saved.load(app());
        QStringList statuses;
        for (const HistoryRow &row : saved.history().rows())
            if (row.fileId == fileId)
                statuses << row.fileStatus;
        return statuses;
    }

    // Returns the digest as hex to match the text the service reports, or an empty array when the
    // file cannot be opened.
    static QByteArray sha256Of(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                                           : QByteArray();
    }

    Stores stores;
    EventList events{clock};
    LogPage log{clock};
    Notifier notifier;
    // Members are built in the order declared, so the stores, events, log and notifier passed here
    // stand above it.
    SubmitCommand submit{stores, params, input, &events, clock, log, notifier, app()};
    Outbox outbox{app(), clock};
    JobQueue jobs;
    ScriptService service;
    Script script;
    LocalService good, busy;
    QString statusFile;
};

TEST_F(OutboxDeliveryTest, UnacknowledgedAddressIsRetriedWithTheSameBytesAfterARestart)
{
    const auto result = submit.submit(SubmitCommand::Sender::Schedule, &service, &script);
    const QString archive = outbox.archivePath(result.fileId);
    // The count is of addresses, so 1 means that one of the two took the archive.
    ASSERT_EQ(result.succeeded, 1);
    ASSERT_TRUE(QFile::exists(archive)) << "the busy collector has not taken it yet";
    const QByteArray firstBytes = sha256Of(archive);
    ASSERT_EQ(good.uploads().size(), 1);
    EXPECT_EQ(good.uploads().first().value(QStringLiteral("sha256")).toString().toLatin1(), firstBytes);
    // A refused request does not count as an upload, so this list stays empty until the service
    // accepts one.
    EXPECT_TRUE(busy.uploads().isEmpty());
    EXPECT_EQ(statusesOf(result.fileId),
              QStringList({QStringLiteral("Uploaded"),
                           QStringLiteral("Error encountered during POST: HTTP/1.1 503 "
                                          "Service Unavailable")}));

    // The Retry-After of 600 s outweighs the first back-off (60 s).
    ASSERT_EQ(outbox.entries().size(), 1);
    // The wait is the 600 s asked for plus the 60 s that a random value of 0.5 adds.
    EXPECT_EQ(outbox.entries().first().nextAttempt, Now.addSecs(660));
    {
        OutboxController sender(outbox, stores, jobs, clock, log);
        // 120 s is past the plain back-off of 60 s but before the planned 660 s, so a round that
        // ignored Retry-After would send here.
        clock.set(Now.addSecs(120));
        EXPECT_FALSE(retryRound(sender));
        // Still busy at its moment: a second attempt is recorded and planned.
        clock.set(Now.addSecs(660));
        // With no Retry-After this time, the second failure gets the ordinary 300 s, counted from
        // this attempt.
        setBusy("503");
        ASSERT_TRUE(retryRound(sender));
        EXPECT_EQ(outbox.entries().first().attempts, 2);
        EXPECT_EQ(outbox.entries().first().nextAttempt, Now.addSecs(660 + 300));
    }

    // A new process over the same folder (a restart) finds the entry and delivers it.
    setBusy("200");
    // 660 + 300 = 960 s is exactly the time planned by the second attempt.
    clock.set(Now.addSecs(960));
    Stores restarted;
    restarted.load(app());
    // The new outbox has only the folder to go on, so finding the entry proves that it was saved.
    Outbox reread(app(), clock);
    OutboxController sender(reread, restarted, jobs, clock, log);
    ASSERT_TRUE(retryRound(sender));
    EXPECT_TRUE(reread.entries().isEmpty());
    ASSERT_EQ(busy.uploads().size(), 1);
    // The retry must send the stored archive itself; a rebuilt one could differ in its bytes under
    // the same file id.
    EXPECT_EQ(busy.uploads().first().value(QStringLiteral("sha256")).toString().toLatin1(), firstBytes);
    EXPECT_EQ(busy.uploads().first().value(QStringLiteral("filename")).toString(), result.fileId + ".zip");
    EXPECT_EQ(good.uploads().size(), 1) << "an address that took it is not sent it again";
    EXPECT_FALSE(QFile::exists(archive)) << "every address has it now";
    EXPECT_FALSE(retryRound(sender));

    // One history row per attempt of the address, same file id; the rows of
    // the retries keep the script's record count.
    const QStringList statuses = statusesOf(result.fileId);
    // Two rows come from the submission, one per address, and two from the retries: the second 503
    // and the final success.
    ASSERT_EQ(statuses.size(), 4);
    EXPECT_EQ(statuses.at(2), QStringLiteral("Error encountered during POST: HTTP/1.1 503 Service Unavailable"));
    EXPECT_EQ(statuses.at(3), QStringLiteral("Uploaded"));
    for (const HistoryRow &row : restarted.history().rows()) {
        EXPECT_EQ(row.recordCount, 1);
        EXPECT_EQ(row.scriptId, QStringLiteral("901"));
    }
}

TEST_F(OutboxDeliveryTest, DroppingGivesUpTheEntryAndTheArchive)
{
    setBusy("500");
    const auto result = submit.submit(SubmitCommand::Sender::Schedule, &service, &script);
    const QString archive = outbox.archivePath(result.fileId);
    ASSERT_TRUE(QFile::exists(archive));
    // An id without entries drops nothing and reports 0, leaving the real entry for the next call.
    EXPECT_EQ(outbox.drop(QStringLiteral("901_other")), 0);
    EXPECT_EQ(outbox.drop(result.fileId), 1);
    EXPECT_TRUE(outbox.entries().isEmpty());
    EXPECT_FALSE(QFile::exists(archive));

    // Two archives owed to the same refusing address: one request per round.
    clock.advanceSecs(1);
    const auto first = submit.submit(SubmitCommand::Sender::Schedule, &service, &script);
    clock.advanceSecs(1);
    const auto second = submit.submit(SubmitCommand::Sender::Schedule, &service, &script);
    ASSERT_NE(first.fileId, second.fileId);
    ASSERT_EQ(outbox.entries().size(), 2);
    // An hour is well past the first wait of 60 s, so both entries are due in the same round.
    clock.advanceSecs(3600);
    const qsizetype before = busy.requests().size();
    OutboxController sender(outbox, stores, jobs, clock, log);
    ASSERT_TRUE(retryRound(sender));
    // After the first refusal the round leaves the other archive for that address alone, which
    // spares a service that is down.
    EXPECT_EQ(busy.requests().size(), before + 1);
    // Each submission counts as one attempt and the single retry adds one: 2 + 1 = 3.
    EXPECT_EQ(outbox.entries().at(0).attempts + outbox.entries().at(1).attempts, 3);
    // The entry that was tried has been planned again for later, so only the other is still due.
    EXPECT_EQ(outbox.due().size(), 1) << "the one not tried keeps its plan";
    // Both are dropped so that the empty outbox checked below reflects the last submission alone.
    outbox.drop(first.fileId);
    outbox.drop(second.fileId);

    // Every address acknowledging at once leaves neither entry nor archive.
    setBusy("200");
    clock.advanceSecs(1);
    const auto sent = submit.submit(SubmitCommand::Sender::Schedule, &service, &script);
    // Both addresses take it on the first attempt, so the submission itself must remove the
    // archive without a retry round.
    EXPECT_EQ(sent.succeeded, 2);
    EXPECT_TRUE(outbox.entries().isEmpty());
    EXPECT_FALSE(QFile::exists(outbox.archivePath(sent.fileId)));
}

} // namespace

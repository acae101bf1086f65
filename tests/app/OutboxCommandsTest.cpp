/*
 * Drives the outbox command through an AppCore in the same process, with a manual clock and a
 * local collector. The fixture plays an earlier run that left two undelivered archives, one
 * addressed to a path the collector accepts and one to a path it does not know. The single test
 * then lists, retries and drops them in sequence, and its later steps depend on what the earlier
 * ones left in the outbox.
 */
#include "app/OutboxCommands.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include "app/AppCore.h"
#include "app/OutboxController.h"
#include "data/HistoryStore.h"
#include "run/Outbox.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/QtPrinters.h"

using namespace qv;
using qvtest::AppFolder;
using qvtest::LocalService;

namespace {

const QString Service = QStringLiteral("http://svc.example/api/");
const QString Sent = QStringLiteral("7_10669_2014_20141105083000_0000002");
const QString Refused = QStringLiteral("8_10669_2014_20141105083000_0000003");

class OutboxCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The collector must run first, since its address goes into the recorded entries. The
        // settings and the outbox must be on disk before the core is started at the end.
        ASSERT_TRUE(collector.start().isEmpty());
        QFile ini(folder.file(QStringLiteral("quorvalindex.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[outbox]\nretry_days=2\n");
        ini.close();
        // What an earlier run left: two archives no collector took.
        QDir(folder.path()).mkpath(QStringLiteral("Export"));
        Outbox earlier(folder.path(), clock);
        // A fixed random value makes the planned retry moment predictable, so the listing can be
        // compared as exact text.
        earlier.setRandom([] { return 0.5; });
        for (const QString &fileId : {Sent, Refused}) {
            QFile zip(earlier.archivePath(fileId));
            ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
            zip.write("PK archive of " + fileId.toLatin1());
            Outbox::Entry e;
            e.fileId = fileId;
            e.serviceId = Service;
            // The script id is the part before the first underscore: "7" for the first archive and
            // "8" for the second.
            e.scriptId = fileId.section(QLatin1Char('_'), 0, 0);
            e.recordCount = 2;
            const QString address = fileId == Sent ? collector.url(QStringLiteral("/upload"))
                                                   : collector.url(QStringLiteral("/nowhere"));
            // Records one failed attempt at the current clock time, which is why the listing
            // starts with an attempt count of 1.
            earlier.recordSubmission(e, {{address, QStringLiteral("Error: 502"), {}, clock.now()}});
        }
        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        core = std::make_unique<AppCore>(clock, options);
        core->start({});
    }

    int run(const QStringList &args)
    {
        // Cleared first, so that the checks see the output of the latest command alone.
        output.clear();
        errors.clear();
        QTextStream out(&output), err(&errors);
        return runOutboxCommand(*core, args, out, err);
    }

    AppFolder folder;
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(8, 30))};
    LocalService collector;
    // Declared after the folder, clock and collector, and so destroyed before them; the core is
    // built on the clock and the folder.
    std::unique_ptr<AppCore> core;
    QString output, errors;
};

} // namespace

TEST_F(OutboxCommands, ListRetryAndDrop)
{
    EXPECT_EQ(core->outbox().outbox().retryDays(), 2) << "section [outbox], retry_days";

    ASSERT_EQ(run({}), 0) << errors.toStdString();
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // The tab-separated fields are file id, address, attempts, last answer and next attempt. The
    // failure at 08:30 is planned again for 08:31.
    EXPECT_EQ(lines.first(), Sent + "\t" + collector.url("/upload") + "\t1\tError: 502\t2014-11-05 08:31:00");

    // Retried now, before its planned moment: one address takes it, the other still refuses.
    ASSERT_EQ(run({"retry", Sent}), 0) << errors.toStdString() << output.toStdString();
    EXPECT_TRUE(output.startsWith("1 delivered, 0 not acknowledged")) << output.toStdString();
    ASSERT_EQ(collector.uploads().size(), 1);
    // Delivery removes the archive and leaves an "Uploaded" entry in the script's history.
    EXPECT_FALSE(QFile::exists(folder.file("Export/" + Sent + ".zip")));
    const auto history = core->stores().history().historyOf(Service, "7");
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.front().fileId, Sent);
    EXPECT_EQ(history.front().fileStatus, "Uploaded");

    // Without a file id the retry takes what is still waiting. The refusal raises the attempt
    // count to 2, and the archive stays for a later try.
    EXPECT_EQ(run({"retry"}), 1) << "the other address answers 404";
    EXPECT_TRUE(output.contains(Refused + "\t" + collector.url("/nowhere") + "\t2\tError: 404\t"))
        << output.toStdString();
    EXPECT_TRUE(QFile::exists(folder.file("Export/" + Refused + ".zip")));

    struct Case
    {
        QStringList args;
        int status;
    };
    // Status 2 answers a missing file id or an unknown subcommand, 1 a file id the outbox does not
    // hold. The successful drop comes last because it empties the outbox for the checks below.
    for (const Case &c : {Case{{"drop"}, 2}, Case{{"drop", "9_unknown"}, 1}, Case{{"retry", "9_unknown"}, 1},
                          Case{{"resend"}, 2}, Case{{"drop", Refused}, 0}})
        EXPECT_EQ(run(c.args), c.status) << c.args.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(folder.file("Export/" + Refused + ".zip")));
    ASSERT_EQ(run({}), 0);
    EXPECT_TRUE(output.startsWith("The outbox is empty")) << output.toStdString();
}

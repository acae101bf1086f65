/*
 * Drives ui::UpdatePrompt from end to end against a local service, with recorded answers in place
 * of real message boxes. Each test builds a Fixture, sets up what the service offers, installs a
 * MessageBoxRecorder and then creates the prompt. A check starts from the prompt's own timer or
 * from checkNow(), and the tests wait for its checked or exitRequested signal before they look at
 * the boxes, the timer and the Update folder. Locals are destroyed in reverse order, so the prompt
 * goes before the recorder that answers for it and before the core it was made with.
 */
#include <QtTest>

#include <sodium.h>
#include <zip.h>

#include "app/AppCore.h"
#include "app/ui/UpdatePrompt.h"
#include "app/update/UpdateTexts.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/UiTestSupport.h"
#include "util/Clock.h"

using namespace qv;
using update::CheckResult;

class UpdatePromptTest : public QObject
{
    Q_OBJECT

    // An application folder whose settings point at the local service's
    // update file, signed by a publisher key made for the test.
    struct Fixture
    {
        // Members are constructed in the order they are declared: core takes clock and
        // options(folder), so both must stay above it. The same order keeps them alive until core
        // is destroyed.
        qvtest::AppFolder folder;
        qvtest::LocalService service;
        ManualClock clock;
        AppCore core{clock, options(folder)};
        // Both arrays get their full size here because libsodium writes into the raw buffers and
        // cannot grow them.
        QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
        QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

        Fixture()
        {
            // A repeated call returns 1, which is normal as each test builds its own Fixture; only
            // a negative result is a failure.
            if (sodium_init() < 0)
                qFatal("sodium");
            crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                                reinterpret_cast<unsigned char *>(secretKey.data()));
            QDir().mkpath(service.path("www/Quorvalindex"));
            // start() returns an error text, and an empty one means the service is running.
            const QString started = service.start({"--files", service.path("www")});
            if (!started.isEmpty())
                qFatal("local service: %s", qPrintable(started));
            setUrl(service.url(QStringLiteral("/files") + QString::fromUtf8(updatetexts::InfoPath)));
        }
        void setUrl(const QString &url)
        {
            // Opening with WriteOnly truncates the file, so a second call replaces the address set
            // by the constructor instead of adding another [update] section.
            QFile ini(core.settingsPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[update]\nupdate_url=" + url.toUtf8() + "\n");
        }
        // Publishes a signed information file for `version`; `tamper`
        // changes the file after signing.
        void publish(const QByteArray &version, const std::function<void(QByteArray &)> &tamper = {})
        {
            // The served bytes, the size and the hash must all come from this one array, or an
            // untampered update would fail its own check.
            const QByteArray archive = programArchive();
            service.writeFile("www/Quorvalindex/u.zip", archive);
            QByteArray hash(crypto_hash_sha256_BYTES, '\0');
            crypto_hash_sha256(reinterpret_cast<unsigned char *>(hash.data()),
                               reinterpret_cast<const unsigned char *>(archive.constData()), archive.size());
            // The url is a bare file name because the archive is written beside the information
            // file.
            const QByteArray body = "version=" + version + "\nurl=u.zip\nsize=" + QByteArray::number(archive.size())
                + "\nsha256=" + hash.toHex() + "\n";
            QByteArray sig(crypto_sign_BYTES, '\0');
            // The signature covers exactly the bytes of body, up to and including the line break
            // after the hash; the signature line is added afterwards. The length output can be
            // null because a detached signature fits the fixed crypto_sign_BYTES buffer.
            crypto_sign_detached(reinterpret_cast<unsigned char *>(sig.data()), nullptr,
                                 reinterpret_cast<const unsigned char *>(body.constData()), body.size(),
                                 reinterpret_cast<const unsigned char *>(secretKey.constData()));
            QByteArray file = body + "signature=" + sig.toBase64() + "\n";
            if (tamper)
                tamper(file);
            service.writeFile("www/Quorvalindex/QuorvalindexUpdate.inf", file);
        }
        std::unique_ptr<ui::UpdatePrompt> prompt()
        {
            // The key is set before control returns to the event loop, so even the first timer
            // check verifies against the test's own key.
            auto p = std::make_unique<ui::UpdatePrompt>(core);
            p->setPublicKey(publicKey);
            return p;
        }
        static AppCore::Options options(const qvtest::AppFolder &folder)
        {
            AppCore::Options o;
            o.appDir = folder.path();
            o.keyFolder = folder.keyFolder();
            return o;
        }
        // A ZIP holding one new program file.
        static QByteArray programArchive()
        {
            QTemporaryDir dir;
            const QByteArray path = QFile::encodeName(dir.path() + "/u.zip");
            int error = 0;
            zip_t *zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
            // libzip reads a buffer source only when the archive is closed, so the bytes must
            // outlive zip_file_add(). Subtracting 1 drops the terminating zero: 11 bytes are
            // stored, which yesStagesTheUpdateAndAsksToExit() compares exactly.
            static const char content[] = "new program";
            zip_file_add(zip, "quorvalindex", zip_source_buffer(zip, content, sizeof content - 1, 0), 0);
            // Closing is what writes the archive to disk, so it has to come before the file is
            // read back.
            zip_close(zip);
            QFile f(dir.path() + "/u.zip");
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }
    };

private Q_SLOTS:
    // The timer asks about a second after start; "No" stops the automatic
    // checks, and the menu command still checks and asks again.
    void newerVersionAsksAndNoStopsTheTimer()
    {
        Fixture f;
        f.publish("999.1");
        test::MessageBoxRecorder boxes(QMessageBox::No);
        auto prompt = f.prompt();
        // Has to be compared before the event loop runs, since the first check changes the
        // interval to CheckIntervalMs.
        QCOMPARE(prompt->timer().interval(), updatetexts::FirstCheckMs);
        QVERIFY(prompt->timer().isActive());
        QSignalSpy checked(prompt.get(), &ui::UpdatePrompt::checked);

        QTRY_COMPARE(checked.size(), 1);
        QCOMPARE(boxes.shown().size(), 1);
        const ui::MessageRequest question = boxes.shown().first();
        QCOMPARE(question.title, QStringLiteral("Updates Are Available"));
        QCOMPARE(question.text, QStringLiteral("พบเวอร์ชั่น 999.1 ที่ใหม่กว่าปัจจุบัน! จะทำการ Update โปรแกรมหรือไม่?"));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(!prompt->timer().isActive());
        QCOMPARE(prompt->timer().interval(), updatetexts::CheckIntervalMs);

        // With the timer stopped, only this call can cause the second signal and the second box.
        prompt->checkNow();
        QTRY_COMPARE(checked.size(), 2);
        QCOMPARE(boxes.shown().size(), 2);
        QCOMPARE(boxes.shown().at(1).title, QStringLiteral("Updates Are Available"));
        QVERIFY(!prompt->timer().isActive());
        QVERIFY(!QFileInfo::exists(f.folder.file("Update")));
    }

    void nothingNewIsSaidOnlyWhenAsked_data()
    {
        // manualText is only the start of the expected message, as a rejected file adds its reason
        // after it. An unreachable service gives the same text as an equal version.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("manualText");
        QTest::newRow("same version") << "same" << QStringLiteral("เวอร์ชั่นที่คุณใช้อยู่เป็นเวอร์ชั่นล่าสุดแล้ว.");
        QTest::newRow("unreachable") << "unreachable" << QStringLiteral("เวอร์ชั่นที่คุณใช้อยู่เป็นเวอร์ชั่นล่าสุดแล้ว.");
        QTest::newRow("tampered") << "tampered" << QStringLiteral("The update was not accepted: ");
        QTest::newRow("unsigned") << "unsigned" << QStringLiteral("The update was not accepted: ");
    }
    // Up to date, unreachable or not trusted: the timer check is silent,
    // the menu command says why; a file that is not trusted is never offered.
    void nothingNewIsSaidOnlyWhenAsked()
    {
        QFETCH(QString, kind);
        QFETCH(QString, manualText);
        Fixture f;
        // Port 1 in place of the service's own port makes the request miss the service. Tampering
        // turns, say, size=130 into size=1130 under a signature made for the first, and cutting at
        // "signature=" leaves the fields with nothing to verify them.
        if (kind == "same")
            f.publish(QUORVALINDEX_VERSION);
        else if (kind == "unreachable")
            f.setUrl(f.service.url("/files/Quorvalindex/missing.inf").replace(QString::number(f.service.port()), "1"));
        else if (kind == "tampered")
            f.publish("999.1", [](QByteArray &file) { file.replace("size=", "size=1"); });
        else
            f.publish("999.1", [](QByteArray &file) { file.truncate(file.indexOf("signature=")); });

        // Yes is the telling answer here: if a rejected version were offered after all, it would
        // be accepted and could leave a staged folder for the last check to find.
        test::MessageBoxRecorder boxes(QMessageBox::Yes);
        auto prompt = f.prompt();
        QSignalSpy checked(prompt.get(), &ui::UpdatePrompt::checked);
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
        QVERIFY(boxes.shown().isEmpty());
        // Unlike the answer No, a check without an offer leaves the timer running for the next
        // one.
        QVERIFY(prompt->timer().isActive());

        prompt->checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, 20000);
        QCOMPARE(boxes.shown().size(), 1);
        QVERIFY2(boxes.shown().first().text.startsWith(manualText), qPrintable(boxes.shown().first().text));
        QVERIFY(!QFileInfo::exists(f.folder.file("Update/staged")));
    }

    // "Yes" downloads and checks the new version on its thread, stages it
    // and asks the program to end so that it is put in place.
    void yesStagesTheUpdateAndAsksToExit()
    {
        Fixture f;
        f.publish("999.1");
        test::MessageBoxRecorder boxes(QMessageBox::Yes);
        auto prompt = f.prompt();
        // Points the update at the temporary folder, so that staging happens there and the test
        // can look inside it.
        prompt->setProgramDir(f.folder.path());
        QSignalSpy exit(prompt.get(), &ui::UpdatePrompt::exitRequested);
        prompt->checkNow();
        // Waits for exitRequested rather than checked, because the staged file is read right after
        // this.
        QTRY_COMPARE_WITH_TIMEOUT(exit.size(), 1, 20000);
        QCOMPARE(boxes.shown().size(), 1);
        QFile staged(f.folder.file("Update/staged/quorvalindex"));
        QVERIFY(staged.open(QIODevice::ReadOnly));
        QCOMPARE(staged.readAll(), QByteArray("new program"));
    }

    // A download whose hash does not match is not staged and the user is
    // told why.
    void yesWithABadDownloadStagesNothing()
    {
        Fixture f;
        f.publish("999.1");
        QByteArray other = Fixture::programArchive();
        // XOR with a nonzero value always changes the byte but not the length, so the damage has
        // to be caught by the hash rather than by the size. The signed information file stays as
        // published.
        other[other.size() / 2] = char(other[other.size() / 2] ^ 0x55);
        f.service.writeFile("www/Quorvalindex/u.zip", other);
        test::MessageBoxRecorder boxes(QMessageBox::Yes);
        auto prompt = f.prompt();
        prompt->setProgramDir(f.folder.path());
        QSignalSpy exit(prompt.get(), &ui::UpdatePrompt::exitRequested);
        QSignalSpy checked(prompt.get(), &ui::UpdatePrompt::checked);
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
        // The first box is the offer, answered with Yes, and the second is the warning about the
        // download. Both must have been shown by the time checked arrives.
        QCOMPARE(boxes.shown().size(), 2);
        QCOMPARE(boxes.shown().at(1).icon, QMessageBox::Warning);
        QVERIFY(!boxes.shown().at(1).text.isEmpty());
        QCOMPARE(exit.size(), 0);
        QVERIFY(!QFileInfo::exists(f.folder.file("Update/staged")));
    }
};

QTEST_MAIN(UpdatePromptTest)
#include "UpdatePromptTest.moc"

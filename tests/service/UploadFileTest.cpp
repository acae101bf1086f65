/*
 * Sends a file with awkward bytes to a local collector process and compares what the collector
 * recorded with what was sent. UploadFile() reports most outcomes as its return text: success with
 * the file path, "Error: " with a code for 302, 403 and 404, or a longer text with the reason for
 * a 500, a stall or a refused connection. A missing archive throws instead. The collector has to
 * be started before an address is built, since its port is not known earlier.
 */
#include "run/UploadFile.h"
#include "support/LocalService.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;
using qvtest::LocalService;

namespace {

const QString UploadPath = QStringLiteral("/marlock/upload_file/upload_it");

class UploadFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        // Opening a file for writing does not create its folder, so Export must exist first.
        QDir().mkpath(scratch.filePath(QStringLiteral("Export")));
        archivePath = scratch.filePath(QStringLiteral("Export/15_00001_2014_20141105143012_0000042.zip"));
        // Random bytes, with a line that looks like a multipart delimiter and
        // bare CR/LF bytes, all of which must arrive untouched.
        content.resize(300 * 1024);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator gen(42);
        // 300 * 1024 is 307200 bytes, or 76800 values of four bytes with no remainder, so the
        // whole buffer is filled.
        gen.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        static const char delimiterLike[] = "\r\n--boundary\r\nContent-Type: text/plain\r\n\r\n\n\r\0";
        // The length is passed because a plain C string would end at the NUL. The insert adds 45
        // bytes, which makes content 307245 bytes long.
        content.insert(1000, delimiterLike, sizeof delimiterLike - 1); // the inner NUL, not the terminator
        QFile file(archivePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }

    // Returns void because the ASSERT macros leave a function by a plain return. extra is taken by
    // value, so the upload path can be appended without touching the caller's list.
    void startCollector(QStringList extra = {})
    {
        extra << QStringLiteral("--upload-path") << UploadPath;
        const QString failure = collector.start(extra);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    // An upload entry stores its part headers in the same "headers" pairs as a request, so the
    // request lookup works for both.
    static QString partHeader(const QJsonObject &upload, const QString &name)
    {
        return LocalService::header(upload, name);
    }

    QTemporaryDir scratch;
    QString archivePath;
    QByteArray content;
    LocalService collector;
};

TEST_F(UploadFileTest, SendsOnePartWithTheArchiveUnchanged)
{
    startCollector();
    const QString status = UploadFile(collector.url(UploadPath), QStringLiteral("userfile"), archivePath);
    EXPECT_EQ(status, QStringLiteral("File(") + archivePath + QStringLiteral(") uploaded successfully"));

    const auto uploads = collector.uploads();
    // Has to be an ASSERT, since first() below needs a list that is not empty.
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject part = uploads.first();
    EXPECT_EQ(part.value(QStringLiteral("field")).toString(), QStringLiteral("userfile"));
    EXPECT_EQ(part.value(QStringLiteral("filename")).toString(),
              QStringLiteral("15_00001_2014_20141105143012_0000042.zip"));
    EXPECT_EQ(partHeader(part, QStringLiteral("Content-Disposition")),
              QStringLiteral("form-data; name=\"userfile\"; filename=\"15_00001_2014_20141105143012_0000042.zip\""));
    EXPECT_EQ(partHeader(part, QStringLiteral("Content-Type")), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(partHeader(part, QStringLiteral("Content-Transfer-Encoding")), QStringLiteral("binary"));
    EXPECT_EQ(part.value(QStringLiteral("size")).toInteger(), content.size());
    EXPECT_EQ(part.value(QStringLiteral("sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));

    // The stored file is read back as well, so the check does not rest on the size and hash the
    // collector reports about itself.
    QFile stored(QDir(collector.uploadDir()).filePath(part.value(QStringLiteral("stored")).toString()));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300 KB of bytes.
    EXPECT_TRUE(stored.readAll() == content);

    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests.first();
    EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(request.value(QStringLiteral("target")).toString(), UploadPath);
    // The client chooses the boundary, so only the text before it is fixed.
    EXPECT_TRUE(LocalService::header(request, QStringLiteral("Content-Type"))
                    .startsWith(QStringLiteral("multipart/form-data; boundary=")));
    QStringList names;
    // Header names ignore case and their order is free, so they are lowered and sorted before the
    // comparison. A header sent twice would still appear twice and fail it.
    for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray())
        names << pair.toArray().at(0).toString().toLower();
    names.sort();
    // Nothing of ours beyond the form itself: no credentials, no Expect wait.
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("accept"), QStringLiteral("content-length"), QStringLiteral("content-type"),
                           QStringLiteral("host")}));
}

TEST_F(UploadFileTest, CollectorThatStopsAnsweringTimesOut)
{
    // The collector waits 5000 ms and the client gives up after 500 ms without data, so the
    // timeout comes well before any answer.
    startCollector({QStringLiteral("--delay-ms"), QStringLiteral("5000")});
    UploadOptions options;
    options.stallTimeout = std::chrono::milliseconds(500);
    EXPECT_EQ(UploadFile(collector.url(UploadPath), QStringLiteral("userfile"), archivePath, options),
              QStringLiteral("Error encountered during POST: Timed out: no data for 500 ms"));
}

TEST_F(UploadFileTest, StatusTextsForEachOutcome)
{
    const QString failed = QStringLiteral("Error encountered during POST: ");
    {
        // Each status needs a collector of its own, because the status is a start argument. The
        // block ends its life, and the destructor stops the process.
        LocalService refusing;
        ASSERT_TRUE(refusing
                        .start({QStringLiteral("--upload-path"), UploadPath, QStringLiteral("--upload-status"),
                                QStringLiteral("500")})
                        .isEmpty());
        // A 500 is reported with the full status line behind the long prefix, unlike the 403 and
        // 404 below, which give just the code.
        EXPECT_EQ(UploadFile(refusing.url(UploadPath), QStringLiteral("userfile"), archivePath),
                  failed + QStringLiteral("HTTP/1.1 500 Internal Server Error"));
        EXPECT_EQ(refusing.uploads().size(), 1); // it did arrive
    }
    {
        LocalService forbidding;
        ASSERT_TRUE(forbidding
                        .start({QStringLiteral("--upload-path"), UploadPath, QStringLiteral("--upload-status"),
                                QStringLiteral("403")})
                        .isEmpty());
        EXPECT_EQ(UploadFile(forbidding.url(UploadPath), QStringLiteral("userfile"), archivePath),
                  QStringLiteral("Error: 403"));
        // A wrong address on a live collector.
        EXPECT_EQ(UploadFile(forbidding.url(QStringLiteral("/elsewhere")), QStringLiteral("userfile"), archivePath),
                  QStringLiteral("Error: 404"));
    }
}

TEST_F(UploadFileTest, RedirectIsNotFollowedForAnUpload)
{
    startCollector({QStringLiteral("--redirect-from"), QStringLiteral("/old")});
    // The 302 itself is the result, so the caller learns that the address has moved and the
    // archive is not sent on.
    EXPECT_EQ(UploadFile(collector.url(QStringLiteral("/old") + UploadPath), QStringLiteral("userfile"), archivePath),
              QStringLiteral("Error: 302"));
    EXPECT_TRUE(collector.uploads().isEmpty());
}

TEST_F(UploadFileTest, CollectorThatIsDownGivesTheClientMessage)
{
    startCollector();
    // The address is built before stop(), which sets the port back to 0. It then names a port
    // where the collector no longer listens.
    const QString address = collector.url(UploadPath);
    collector.stop();
    const QString status = UploadFile(address, QStringLiteral("userfile"), archivePath);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Error encountered during POST: "))) << status.toStdString();
    // The reason after the prefix is left open, but there must be one.
    EXPECT_GT(status.size(), QStringLiteral("Error encountered during POST: ").size());
}

TEST_F(UploadFileTest, MissingArchiveFailsInsteadOfReturningAText)
{
    // No collector is needed. A failed connection would come back as a text, so the exception can
    // only stem from the missing file.
    EXPECT_THROW(UploadFile(QStringLiteral("http://127.0.0.1:9/x"), QStringLiteral("userfile"),
                            scratch.filePath(QStringLiteral("Export/none.zip"))),
                 Error);
}

} // namespace

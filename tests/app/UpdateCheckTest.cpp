/*
 * Takes updates through their whole path: signed information and an archive are published on a
 * local service, check() judges the information, downloadAndStage() fetches and unpacks the
 * archive, and applyStagedUpdate() moves the result into the program folder. The steps must run in
 * that order, since the result of check() is the input of the download, and the last step works
 * from the staged folder on disk. The fixture makes a new key pair for each test and gives its
 * public half to the checkers it builds. The last test repeats the path with the signing tool and
 * the built program as separate processes.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

#include "app/update/UpdateCheck.h"
#include "app/update/UpdateTexts.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"

using qv::update::CheckResult;
using qv::update::UpdateChecker;
using qvtest::LocalService;

namespace {

// A libsodium signing pair, generated anew for each object, so two objects stand for two different
// publishers.
struct KeyPair
{
    // Both arrays get their full size up front, because libsodium writes through a raw pointer and
    // cannot enlarge them.
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    KeyPair()
    {
        // sodium_init() returns 1 when the library is already initialised, which happens with a
        // second KeyPair, so only a negative value is an error.
        if (sodium_init() < 0)
            throw std::runtime_error("sodium");
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                            reinterpret_cast<unsigned char *>(secretKey.data()));
    }
    // Signs the exact bytes of the body, including its last line feed, and appends the signature
    // as one more line. That line is not covered by the signature, so the body must be complete
    // before this call.
    QByteArray sign(const QByteArray &body) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        // The null pointer declines the signature length, since a detached signature fills
        // crypto_sign_BYTES.
        crypto_sign_detached(reinterpret_cast<unsigned char *>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(body.constData()), body.size(),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return body + "signature=" + sig.toBase64() + "\n";
    }
};

// Gives 64 lower-case hex digits for the 32 bytes of the hash, the form used in the sha256 line.
QByteArray sha256Hex(const QByteArray &data)
{
    QByteArray hash(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(hash.data()),
                       reinterpret_cast<const unsigned char *>(data.constData()), data.size());
    return hash.toHex();
}

// A ZIP with these entries (name → content); names ending in "*" are
// executables (the star is dropped).
QByteArray makeZip(const QList<std::pair<QString, QByteArray>> &entries)
{
    // libzip writes to a path here, so the archive is built in a temporary folder and read back as
    // bytes. The folder is deleted on return, after the content has been read.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/u.zip");
    int error = 0;
    zip_t *zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto &[rawName, content] : entries) {
        const bool exe = rawName.endsWith('*');
        const QByteArray name = (exe ? rawName.chopped(1) : rawName).toUtf8();
        // The 0 tells libzip not to free the buffer. It is not copied either and is read only in
        // zip_close(), so the content must live until then; the loop refers to the caller's list,
        // which does.
        zip_source_t *src = zip_source_buffer(zip, content.constData(), zip_uint64_t(content.size()), 0);
        const zip_int64_t i = zip_file_add(zip, name.constData(), src, ZIP_FL_ENC_UTF_8);
        // ZIP keeps the Unix mode in the upper 16 bits of the external attributes. Octal 0100755
        // is a regular file with rwxr-xr-x, or 0x81ED, and becomes 0x81ED0000 after the shift.
        zip_file_set_external_attributes(zip, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t((exe ? 0100755 : 0100644)) << 16);
    }
    // The entries are actually written here, so the file must not be read before this call.
    zip_close(zip);
    QFile f(dir.path() + "/u.zip");
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Builds the unsigned text, one key=value pair per line, with the size in bytes. The tests alter
// it by searching for these key names, so renaming a key would turn their replacements into
// no-ops.
QByteArray infoBody(const QString &version, const QString &url, qint64 size, const QByteArray &sha)
{
    return "version=" + version.toUtf8() + "\nurl=" + url.toUtf8() + "\nsize=" + QByteArray::number(size)
        + "\nsha256=" + sha + "\n";
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as empty, so a comparison with real content fails instead
    // of stopping the test.
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

TEST(UpdateVersions, CompareNumericallyByDottedParts)
{
    struct Case
    {
        const char *a, *b;
        int expected;
    };
    // Parts compare as numbers: 1.10 is above 1.9 because 10 > 9, although the text order is the
    // reverse. A missing part counts as 0, so 1.2 equals 1.2.0, and surrounding spaces are
    // ignored.
    const Case cases[] = {
        {"1.10", "1.9", 1},     {"1.2", "1.2.0", 0}, {"0.1.0", "0.1.1", -1}, {"2", "1.99.99", 1},
        {"1.0.10", "1.0.9", 1}, {" 1.2 ", "1.2", 0}, {"10.0", "9.9", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qv::update::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the two versions must flip the sign, so each row also checks the opposite
        // direction.
        EXPECT_EQ(qv::update::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// The publisher's folder on the local service, one application folder and
// one program folder per test.
class UpdateCheck : public ::testing::Test
{
protected:
    // The www folder is made before the service starts, because it is the folder to be served.
    // Application and program folders are kept apart, so a test can tell staging from replacing.
    void SetUp() override
    {
        QDir().mkpath(service.path("www/Quorvalindex"));
        ASSERT_EQ(service.start({"--files", service.path("www")}), QString());
        appDir = folders.path() + "/app";
        programDir = folders.path() + "/program";
        QDir().mkpath(appDir);
        QDir().mkpath(programDir);
    }

    // The service offers the --files folder below /files. InfoPath must therefore name the file
    // that publish() writes under www, or the checks would fetch nothing.
    QString infoUrl() const { return service.url(QString::fromUtf8(qv::updatetexts::InfoPath).prepend("/files")); }

    // Publishes `archive` as version `version`; `body` changes the
    // information before it is signed, `signedFile` after.
    void publish(const QString &version, const QByteArray &archive, const std::function<void(QByteArray &)> &body = {},
                 const std::function<void(QByteArray &)> &signedFile = {})
    {
        service.writeFile("www/Quorvalindex/quorvalindex-" + version + ".zip", archive);
        // The url is a bare file name, so the archive is looked for beside the information file.
        // Size and hash are taken from the archive as given here, even if a test later swaps the
        // file.
        QByteArray text = infoBody(version, "quorvalindex-" + version + ".zip", archive.size(), sha256Hex(archive));
        // A change made here is covered by the signature, which gives validly signed but unusable
        // information. A change through signedFile comes after signing and so breaks the
        // signature. Empty functions are skipped.
        if (body)
            body(text);
        text = publisher.sign(text);
        if (signedFile)
            signedFile(text);
        service.writeFile("www/Quorvalindex/QuorvalindexUpdate.inf", text);
    }

    UpdateChecker checker(const QString &url = {}) const
    {
        // A null url selects the published file, while "" is empty but not null and is passed on
        // as it is; the test for a missing configuration relies on that difference. The current
        // version is fixed at 1.2.0, so published versions are newer or older relative to it.
        return UpdateChecker(appDir, url.isNull() ? infoUrl() : url, publisher.publicKey, "1.2.0");
    }

    // Lists hidden files too, so that leftovers with a leading dot are seen. The names are sorted
    // because the iterator promises no order. A folder that does not exist gives an empty list.
    QStringList filesUnder(const QString &dir) const
    {
        QStringList names;
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(dir).relativeFilePath(it.next());
        names.sort();
        return names;
    }

    QString logText() const
    {
        QFile f(appDir + "/WUPDATE.LOG");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    LocalService service;
    QTemporaryDir folders;
    QString appDir, programDir;
    KeyPair publisher;
};

TEST_F(UpdateCheck, NewerVersionIsOfferedStagedAndPutInPlaceOnExit)
{
    // 1.10.0 is newer than 1.2.0 only by number, so this also shows that check() does not compare
    // versions as text. The star marks the program as executable in the archive.
    publish("1.10.0", makeZip({{"quorvalindex*", "new program"}, {"doc/Manual.rtf", "{\\rtf1 new}"}}));
    // The old file is created without execute permission, so the later executable check cannot
    // pass on a permission left over from it.
    QFile old(programDir + "/quorvalindex");
    old.open(QIODevice::WriteOnly);
    old.write("old program");
    old.close();

    UpdateChecker c = checker();
    const CheckResult result = c.check();
    ASSERT_EQ(result.status, CheckResult::NewerAvailable) << result.reason.toStdString();
    EXPECT_TRUE(qv::update::isNewVersionAvailable(result));
    EXPECT_EQ(qv::update::questionText(result),
              QString::fromUtf8("พบเวอร์ชั่น 1.10.0 ที่ใหม่กว่าปัจจุบัน! จะทำการ Update โปรแกรมหรือไม่?"));

    ASSERT_EQ(c.downloadAndStage(result), QString());
    // The exact list also shows that the downloaded archive itself is no longer in Update once it
    // is unpacked.
    EXPECT_EQ(filesUnder(appDir + "/Update"), (QStringList{"staged/doc/Manual.rtf", "staged/quorvalindex"}));
    // Nothing changes until the program ends.
    EXPECT_EQ(readFile(programDir + "/quorvalindex"), QByteArray("old program"));

    QStringList replaced;
    // An empty string means no error. Both files count as replaced, although the manual was not in
    // the program folder before.
    EXPECT_EQ(qv::update::applyStagedUpdate(appDir, programDir, &replaced), QString());
    EXPECT_EQ(replaced.size(), 2);
    EXPECT_EQ(readFile(programDir + "/quorvalindex"), QByteArray("new program"));
    EXPECT_TRUE(QFileInfo(programDir + "/quorvalindex").isExecutable());
    EXPECT_EQ(readFile(programDir + "/doc/Manual.rtf"), QByteArray("{\\rtf1 new}"));
    // The staged folder must be gone after a successful run; otherwise the next exit would apply
    // the same files again.
    EXPECT_FALSE(QFileInfo::exists(appDir + "/Update/staged"));
    // A second exit finds nothing to do.
    EXPECT_EQ(qv::update::applyStagedUpdate(appDir, programDir), QString());
}

TEST_F(UpdateCheck, SameOrOlderVersionIsLatest)
{
    // Covers an equal version, the same version written with fewer parts, and an older one.
    for (const QString version : {"1.2.0", "1.2", "1.1.9"}) {
        publish(version, makeZip({{"quorvalindex", "x"}}));
        const CheckResult result = checker().check();
        EXPECT_EQ(result.status, CheckResult::UpToDate) << version.toStdString() << result.reason.toStdString();
        EXPECT_EQ(qv::update::manualCheckText(result), QString::fromUtf8("เวอร์ชั่นที่คุณใช้อยู่เป็นเวอร์ชั่นล่าสุดแล้ว."));
    }
}

// Information that is not the publisher's: refused before anything is
// downloaded, with the reason given and logged.
TEST_F(UpdateCheck, UntrustedInformationIsRefused)
{
    // A second valid key pair: its signatures are well formed but do not belong to the key the
    // checker is given.
    const KeyPair stranger;
    struct Case
    {
        const char *what;
        std::function<void(QByteArray &)> body, signedFile;
        const char *reason;
    };
    // The first five rows tamper with the file after signing or sign it with the wrong key. The
    // last two are signed correctly and must still be refused for their content, so a valid
    // signature alone is not enough.
    const QList<Case> cases = {
        {"version raised after signing",
         {},
         [](QByteArray &t) { t.replace("version=2.0.0", "version=9.0.0"); },
         "signature"},
        {"hash changed after signing", {}, [](QByteArray &t) { t.replace("sha256=", "sha256=00"); }, "signature"},
        {"no signature line", {}, [](QByteArray &t) { t.truncate(t.indexOf("signature=")); }, "not signed"},
        {"signature not Base64", {}, [](QByteArray &t) { t.replace("signature=", "signature=!!"); }, "signature"},
        {"signed by another key",
         {},
         [&](QByteArray &t) { t = stranger.sign(t.left(t.indexOf("signature="))); },
         "signature"},
        {"signed but without a hash", [](QByteArray &t) { t.truncate(t.indexOf("sha256=")); }, {}, "sha256"},
        {"signed but the version is not numbers",
         [](QByteArray &t) { t.replace("version=2.0.0", "version=2.0-beta"); },
         {},
         "dotted numbers"},
    };
    for (const Case &c : cases) {
        // The archive is intact in each row and 2.0.0 is newer than 1.2.0, so the information is
        // the only ground for a refusal.
        publish("2.0.0", makeZip({{"quorvalindex", "x"}}), c.body, c.signedFile);
        const CheckResult result = checker().check();
        EXPECT_EQ(result.status, CheckResult::Rejected) << c.what;
        EXPECT_FALSE(qv::update::isNewVersionAvailable(result)) << c.what;
        EXPECT_TRUE(result.reason.contains(c.reason)) << c.what << ": " << result.reason.toStdString();
        EXPECT_TRUE(qv::update::manualCheckText(result).contains(result.reason)) << c.what;
        EXPECT_TRUE(logText().contains(result.reason)) << c.what;
        // A download would need the Update folder, so its absence shows that the refusal came
        // before one.
        EXPECT_FALSE(QFileInfo::exists(appDir + "/Update")) << c.what;
    }
}

// A signed file whose download does not match it: nothing is staged and
// nothing is left behind.
TEST_F(UpdateCheck, DownloadThatDoesNotMatchIsNotStaged)
{
    // Each row separates what the signed information announces from what the service hands out.
    // The information passes check(), and the mismatch shows only in the download.
    const QByteArray archive = makeZip({{"quorvalindex", "new program"}});
    struct Case
    {
        const char *what;
        QByteArray announced;             // what the information describes
        std::optional<QByteArray> served; // what the service hands out (nothing: 404)
        std::function<void(QByteArray &)> body;
        const char *reason;
    };
    QByteArray tampered = archive;
    // Flips one bit in the middle, so the size still matches and only the hash can tell the
    // difference.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] ^ 0x01;
    // The entry name climbs one level above the folder it is unpacked into. Size and hash are
    // announced correctly, so the name itself has to be the reason for the refusal.
    const QByteArray escaping = makeZip({{"../escaped", "x"}});
    // Size and hash are told apart by the expected reason: one extra byte is reported as "larger",
    // one missing byte by the byte count, and only equal sizes get as far as SHA-256.
    const QList<Case> cases = {
        {"different bytes, same size", archive, tampered, {}, "SHA-256"},
        {"longer than announced", archive, archive + "x", {}, "larger"},
        {"shorter than announced", archive, archive.left(archive.size() - 1), {}, "bytes"},
        {"wrong hash announced", archive, archive,
         [&](QByteArray &t) { t.replace(sha256Hex(archive), sha256Hex("other")); }, "SHA-256"},
        {"archive escaping its folder", escaping, escaping, {}, "unsafe"},
        {"download missing", archive, std::nullopt, {}, "404"},
    };
    for (const Case &c : cases) {
        // Writes the announced archive together with its information; the file is then removed and
        // replaced by the served one. Publishing last would put the matching archive back.
        publish("2.0.0", c.announced, c.body);
        const QString download = service.path("www/Quorvalindex/quorvalindex-2.0.0.zip");
        QFile::remove(download);
        if (c.served)
            service.writeFile("www/Quorvalindex/quorvalindex-2.0.0.zip", *c.served);
        UpdateChecker u = checker();
        const CheckResult result = u.check();
        // check() does not look at the archive, so even a missing one is still offered here.
        ASSERT_EQ(result.status, CheckResult::NewerAvailable) << c.what;
        const QString reason = u.downloadAndStage(result);
        EXPECT_TRUE(reason.contains(c.reason)) << c.what << ": " << reason.toStdString();
        EXPECT_EQ(filesUnder(appDir + "/Update"), QStringList()) << c.what;
        // From Update/staged the entry would land in Update, which the list above covers; from
        // Update itself it would land here, in the application folder.
        EXPECT_FALSE(QFileInfo::exists(folders.path() + "/app/escaped")) << c.what;
        EXPECT_TRUE(logText().contains(reason)) << c.what;
        // With nothing staged this has to succeed and leave the program folder empty, so a failed
        // download has no effect at the next exit.
        EXPECT_EQ(qv::update::applyStagedUpdate(appDir, programDir), QString());
        EXPECT_EQ(filesUnder(programDir), QStringList()) << c.what;
    }
}

TEST_F(UpdateCheck, UnreachableCountsAsLatestForTheManualCheck)
{
    // Port 1 on the local machine is expected to refuse the connection at once, so no outside
    // network is needed.
    const CheckResult result = checker("http://127.0.0.1:1/Quorvalindex/QuorvalindexUpdate.inf").check();
    EXPECT_EQ(result.status, CheckResult::Unreachable);
    EXPECT_FALSE(qv::update::isNewVersionAvailable(result));
    // The manual check shows the same text as for a current version; the failed fetch can be told
    // from the status and the log.
    EXPECT_EQ(qv::update::manualCheckText(result), QString::fromUtf8(qv::updatetexts::LatestVersion));
    EXPECT_TRUE(logText().contains("could not be fetched"));

    // An empty but non-null address reaches the checker as given and counts as not configured,
    // which is a different status from unreachable.
    EXPECT_EQ(checker("").check().status, CheckResult::NotConfigured);
}

// The publisher's tool makes a file the program accepts with the tool's key,
// and the program as built accepts only its own key.
TEST_F(UpdateCheck, SignToolAndCommandLine)
{
    const QString tool = QStringLiteral(QV_BINARY_DIR "/tools/sign-update/sign-update");
    const QString keyFile = folders.path() + "/publisher.key";
    // One QProcess serves the tool runs in turn, so each run must have finished before the next
    // start().
    QProcess p;
    p.start(tool, {"keygen", keyFile});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The tool prints the public key as Base64; trimmed() takes off the line feed around it before
    // decoding.
    const QByteArray publicKey = QByteArray::fromBase64(p.readAllStandardOutput().trimmed());
    // Qt reports the owner's rights also as the current user's, hence both pairs of flags.
    // Equality rules out any right for group or others on the secret key.
    EXPECT_TRUE(QFile::permissions(keyFile)
                == (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
    // The key from the first run is used for the signatures below, so it has to survive this
    // refused attempt.
    p.start(tool, {"keygen", keyFile}); // never overwrites a key
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_NE(p.exitCode(), 0);

    const QByteArray archive = makeZip({{"quorvalindex", "new"}});
    // The archive must be in place before "make" runs, because the tool is given the file itself
    // and no size or hash.
    service.writeFile("www/Quorvalindex/quorvalindex-3.0.zip", archive);
    p.start(tool,
            {"make", "--key", keyFile, "--version", "3.0", "--url", "quorvalindex-3.0.zip", "--file",
             service.path("www/Quorvalindex/quorvalindex-3.0.zip"), "--out",
             service.path("www/Quorvalindex/QuorvalindexUpdate.inf")});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    // Uses the tool's public key instead of the fixture's, so acceptance shows that tool and
    // program agree on the format.
    UpdateChecker u(appDir, infoUrl(), publicKey, "1.2.0");
    const CheckResult result = u.check();
    ASSERT_EQ(result.status, CheckResult::NewerAvailable) << result.reason.toStdString();
    EXPECT_EQ(u.downloadAndStage(result), QString());

    // Edited by hand and signed again: the old signature line is replaced.
    const QString info = service.path("www/Quorvalindex/QuorvalindexUpdate.inf");
    // Changes the version but keeps the old signature line, so the text no longer matches what was
    // signed and must be rejected.
    QByteArray edited = readFile(info).replace("version=3.0", "version=3.1");
    service.writeFile("www/Quorvalindex/edited.inf", edited);
    EXPECT_EQ(UpdateChecker(appDir, service.url("/files/Quorvalindex/edited.inf"), publicKey, "1.2.0").check().status,
              CheckResult::Rejected);
    p.start(tool, {"sign", "--key", keyFile, service.path("www/Quorvalindex/edited.inf"), "--out", info});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Exactly one signature line may remain; a leftover from the first signing would make the file
    // ambiguous.
    EXPECT_EQ(readFile(info).count("signature="), 1);
    // The url still names the 3.0 archive. That does not matter here, because only the information
    // is checked and nothing is downloaded.
    const CheckResult resigned = UpdateChecker(appDir, infoUrl(), publicKey, "1.2.0").check();
    EXPECT_EQ(resigned.status, CheckResult::NewerAvailable) << resigned.reason.toStdString();
    EXPECT_EQ(resigned.info.version, "3.1");

    // The program: not configured, then a file signed by a key it does not
    // know, then an address that does not answer; each fails with the reason.
    const QString program = QStringLiteral(QV_BINARY_DIR "/src/quorvalindex");
    const QString home = folders.path() + "/home";
    QDir().mkpath(home);
    // Starts the program on the separate home folder and returns its exit code with both streams
    // joined, so the checks do not depend on which stream carries the reason.
    auto runCheck = [&](const QStringList &extra = {}) {
        QProcess q;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        q.setProcessEnvironment(env);
        q.start(program, QStringList{"--home", home, "check-update"} + extra);
        q.waitForFinished(60000);
        return std::make_pair(q.exitCode(), QString::fromUtf8(q.readAllStandardError() + q.readAllStandardOutput()));
    };
    // Replaces the whole file, so no earlier address remains. It is closed when the lambda
    // returns, before the next run reads it.
    auto setUrl = [&](const QString &url) {
        QFile ini(home + "/quorvalindex.ini");
        ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
        ini.write("[update]\nupdate_url=" + url.toUtf8() + "\n");
    };
    // The home folder has no ini file yet, so this run must come before the first setUrl().
    auto [code, text] = runCheck();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(text.contains("not configured")) << text.toStdString();
    // The information is correctly signed, but with the tool's key, which is not the one built
    // into the program. --download is given so that a wrong acceptance would show up as an Update
    // folder.
    setUrl(infoUrl());
    std::tie(code, text) = runCheck({"--download"});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(text.contains("signature")) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + "/Update"));
    setUrl("http://127.0.0.1:1/x.inf");
    std::tie(code, text) = runCheck();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(text.contains("could not be fetched")) << text.toStdString();
}

/*
 * Finds, downloads and installs a newer version in three stages. check fetches a small signed text
 * file and compares its version with the running one; downloadAndStage takes that result, fetches
 * the archive, compares it with the signed size and hash and unpacks it into a staging folder;
 * applyStagedUpdate later copies the staged files over the program. The last two stages are linked
 * only by that folder, so applying needs no checker object. Both return an empty string for
 * success and a reason otherwise.
 */
#include "app/update/UpdateCheck.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <sodium.h>
#include <zip.h>

#include "app/AppFolder.h"
#include "app/update/UpdateTexts.h"
#include "data/IniFile.h"
#include "net/CurlSession.h"
#include "platform/Platform.h"
#include "util/SafeName.h"

namespace qv::update {

namespace {

// The publisher's key; its secret half never leaves the publisher.
constexpr const char *PublisherKey = "/B6d8Y4DX71txlxfS707uOEHITruEAa68DPR32W1NZ0=";

// 65536 bytes. The update information is collected in memory, so this also bounds the memory used.
constexpr qint64 MaxInfoSize = 64 * 1024;

// The outcome of one transfer; reason is filled only when ok is false.
struct Fetched
{
    bool ok = false;
    QString reason;
};

// What the C callback needs to know about a transfer. tooLarge sets a stop at the limit apart from
// a failed write, since libcurl reports both as the same write error.
struct Sink
{
    QIODevice *device = nullptr;
    qint64 limit = 0;
    qint64 received = 0;
    bool tooLarge = false;
};

// Called by libcurl for each piece of the body. Returning a number other than the bytes delivered
// makes libcurl abort the transfer.
size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const qint64 n = qint64(size * count);
    sink->received += n;
    // The limit is tested before writing, so the device never gets more than limit bytes. With a
    // limit of 65536 and 60000 bytes received, a piece of 8000 makes 68000 and is dropped whole; a
    // body of exactly 65536 passes.
    if (sink->received > sink->limit) {
        sink->tooLarge = true;
        return 0; // ends the transfer
    }
    return sink->device->write(data, n) == n ? size_t(n) : 0;
}

// GET url into device, at most `limit` bytes.
Fetched fetch(const QString &url, QIODevice *device, qint64 limit, long timeoutSeconds)
{
    CurlSession session;
    session.startRequest();
    CURL *curl = session.handle();
    const QByteArray urlBytes = url.toUtf8();
    // libcurl keeps only the address of sink, so it has to live until the transfer is over.
    Sink sink{device, limit};
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, updatetexts::UserAgent);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // Bounds the whole transfer, redirects included; the callers pass 60 seconds for the
    // information and 3600 for the archive.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    // HTTP status 400 and above becomes an error; otherwise the server's error page would be taken
    // for the file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    // Tested before the curl code, which would only speak of a failed write.
    if (sink.tooLarge)
        return {false, QStringLiteral("%1 is larger than %2 bytes").arg(CurlSession::displayUrl(url)).arg(limit)};
    if (code != CURLE_OK)
        return {false, QStringLiteral("%1: %2").arg(CurlSession::displayUrl(url), session.errorText(code))};
    return {true, {}};
}

QByteArray sha256Of(QIODevice &device)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // The download leaves the position at the end of the file, so hashing has to go back to the
    // start. Reading in pieces of 64 KiB keeps memory use independent of the file size.
    device.seek(0);
    while (!device.atEnd()) {
        const QByteArray chunk = device.read(1 << 16);
        // A failed read gives an empty piece while the end is not reached; without the break the
        // loop would not end.
        if (chunk.isEmpty())
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()), chunk.size());
    }
    QByteArray hash(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256_final(&state, reinterpret_cast<unsigned char *>(hash.data()));
    return hash;
}

// A relative path from an archive that stays inside the folder it is
// unpacked to: plain names separated by "/", each one safe on every system.
bool isSafeRelativePath(const QString &path)
{
    // Refused before splitting: an empty path names no file, and a leading slash marks an absolute
    // path.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    // "bin/app" is tested as "bin" and "app"; a single refused part rejects the whole path.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (!isSafeName(part))
            return false;
    return true;
}

// Writes the archive's entries below target and returns an empty string or a reason. A failure
// midway leaves the files written so far, so the caller has to remove target.
QString unpack(const QString &archive, const QString &target)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return QStringLiteral("the download is not a ZIP archive");
    struct Closer
    {
        zip_t *z;
        // Runs on every return below. The archive is only read, so discarding it loses nothing.
        ~Closer() { zip_discard(z); }
    } closer{zip};
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    // Every name is checked before anything is written.
    for (zip_int64_t i = 0; i < count; ++i) {
        QString name = QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), 0));
        // A folder entry ends with a slash, and "docs/" would split into "docs" and an empty part;
        // the slash is dropped for the test only.
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (!isSafeRelativePath(name))
            return QStringLiteral("the download holds an unsafe file name: %1").arg(name);
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), 0));
        const QString path = target + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        // An archive may list a file without listing its folder, so the folder is created here as
        // well.
        QDir().mkpath(QFileInfo(path).path());
        zip_file_t *in = zip_fopen_index(zip, zip_uint64_t(i), 0);
        QFile out(path);
        // Either side may have failed; an entry that did open still has to be closed before
        // returning.
        if (!in || !out.open(QIODevice::WriteOnly)) {
            if (in)
                zip_fclose(in);
            return QStringLiteral("cannot unpack %1").arg(name);
        }
        char buffer[1 << 15];
        zip_int64_t n = 0;
        bool ok = true;
        // After a failed write the rest is still read but no longer written, and ok stays false.
        // The loop ends with 0 at the end of the entry and with a negative number on a read error.
        while ((n = zip_fread(in, buffer, sizeof buffer)) > 0)
            ok = ok && out.write(buffer, n) == n;
        zip_fclose(in);
        if (n < 0 || !ok)
            return QStringLiteral("cannot unpack %1").arg(name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Archives made on Unix keep the file mode in the upper 16 bits. For 0x81ED0000 the shift
        // gives octal 100755, whose owner-execute bit 0100 is set, so the file becomes executable;
        // a mode of 0644 lacks the bit. Entries from other systems keep the default permissions.
        if (zip_file_get_external_attributes(zip, zip_uint64_t(i), 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0100))
            out.setPermissions(out.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }
    return {};
}

} // namespace

// Decodes the key to raw bytes, the form whose length parseSignedInfo tests.
QByteArray builtInPublicKey()
{
    return QByteArray::fromBase64(PublisherKey);
}

// Compares part by part as numbers and returns -1, 0 or 1. "1.10" is above "1.9" because 10 > 9,
// and "1.2" equals "1.2.0" because a missing part counts as 0.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.trimmed().split(QLatin1Char('.'));
    const QStringList pb = b.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qulonglong x = i < pa.size() ? pa.at(i).toULongLong() : 0;
        const qulonglong y = i < pb.size() ? pb.at(i).toULongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// The last line holds the signature over all bytes before it. Nothing from the body is interpreted
// until the signature has been verified; after that the result holds either the information or a
// reason.
ParsedInfo parseSignedInfo(const QByteArray &file, const QByteArray &publicKey)
{
    QByteArray text = file;
    // A missing final line break is added, so the search below works the same for both endings.
    if (!text.endsWith('\n'))
        text += '\n';
    // The search starts just before the final line break. In "version=2\nsignature=AB\n", 23 bytes
    // long, it starts at 21 and finds the break at 9, so the signature line begins at 10 and the
    // body is the first 10 bytes. A blank line after the signature would count as the last line
    // and make the file unsigned.
    const qsizetype lastBreak = text.lastIndexOf('\n', text.size() - 2);
    const qsizetype lineStart = lastBreak + 1;
    const QByteArray lastLine = text.mid(lineStart).trimmed();
    if (!lastLine.startsWith("signature="))
        return {std::nullopt, QStringLiteral("the update information is not signed")};
    // The body keeps its exact bytes, including its last line break; trimming it here would
    // invalidate the signature.
    const QByteArray body = text.left(lineStart);
    // 10 is the length of "signature=". Invalid Base64 yields an empty array, which the length
    // test then refuses.
    const QByteArray signature = QByteArray::fromBase64(lastLine.mid(10), QByteArray::AbortOnBase64DecodingErrors);
    // The lengths come first because the library function takes bare pointers and reads a fixed
    // number of bytes from key and signature.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES
        || crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(body.constData()), body.size(),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
            != 0)
        return {std::nullopt, QStringLiteral("the signature of the update information does not check out")};

    UpdateInfo info;
    // Stays false when there is no size line, so a missing size is refused like an unreadable one.
    bool sizeOk = false;
    for (const QByteArray &rawLine : body.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Splitting at the first "=" keeps later ones in the value, as in an address with a query.
        // Lines without "=" and unknown keys are skipped, and a repeated key takes its last value.
        const qsizetype eq = line.indexOf('=');
        if (line.isEmpty() || eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1).trimmed());
        if (key == "version")
            info.version = value;
        else if (key == "url")
            info.url = value;
        else if (key == "size")
            info.size = value.toLongLong(&sizeOk);
        else if (key == "sha256")
            info.sha256 = QByteArray::fromHex(value.toLatin1());
    }
    if (info.version.isEmpty() || info.url.isEmpty() || !sizeOk || info.size <= 0
        || info.sha256.size() != crypto_hash_sha256_BYTES)
        return {std::nullopt, QStringLiteral("the update information lacks version, url, size or sha256")};
    // Only dotted numbers compare reliably; anything else would count as 0.
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    if (!dotted.match(info.version).hasMatch())
        return {std::nullopt,
                QStringLiteral("the version \"%1\" of the update information is not dotted numbers").arg(info.version)};
    return {info, {}};
}

bool isNewVersionAvailable(const CheckResult &result)
{
    return result.status == CheckResult::NewerAvailable;
}

QString questionText(const CheckResult &result)
{
    return QString::fromUtf8(updatetexts::QuestionStart) + result.info.version
        + QString::fromUtf8(updatetexts::QuestionEnd);
}

QString manualCheckText(const CheckResult &result)
{
    // Unreachable shares the text of UpToDate; the two differ only in status and reason. There is
    // no default branch, so a compiler can warn about a status that was forgotten here.
    switch (result.status) {
    case CheckResult::UpToDate:
    case CheckResult::Unreachable: return QString::fromUtf8(updatetexts::LatestVersion);
    case CheckResult::NotConfigured:
        return QStringLiteral(
            "The update check is not configured (update_url in section [update] of the settings file).");
    case CheckResult::Rejected: return QStringLiteral("The update was not accepted: ") + result.reason;
    case CheckResult::NewerAvailable: return questionText(result);
    }
    return {};
}

bool updatedByPackageManager(const QString &programDir)
{
    return appfolder::isSystemInstall(programDir);
}

QString packageManagerText(const QString &version)
{
    return QStringLiteral("Version %1 is available. Quorvalindex was installed as a system package: update it "
                          "through the system's package manager (for example: sudo apt update && sudo apt upgrade).")
        .arg(version);
}

UpdateChecker::UpdateChecker(QString appDir, QString infoUrl, QByteArray publicKey, QString runningVersion)
    : m_appDir(std::move(appDir)),
      m_infoUrl(std::move(infoUrl)),
      m_publicKey(std::move(publicKey)),
      m_runningVersion(std::move(runningVersion))
{}

QString UpdateChecker::configuredUrl(const QString &settingsFile)
{
    IniFile ini(settingsFile);
    ini.load();
    // Trimming turns a value of blanks into an empty one, which check reports as NotConfigured.
    return ini.value(QStringLiteral("update"), QStringLiteral("update_url")).trimmed();
}

void UpdateChecker::log(const QString &line) const
{
    // If the log cannot be opened the line is dropped, so logging does not make a check or an
    // installation fail.
    QFile file(m_appDir + QLatin1Char('/') + QLatin1String(updatetexts::LogFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(
        (QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss ")) + line + QLatin1Char('\n'))
            .toUtf8());
}

// Each failure ends in a status with a reason instead of going on to the next stage. Nothing is
// downloaded here but the update information.
CheckResult UpdateChecker::check()
{
    CheckResult result;
    if (m_infoUrl.isEmpty()) {
        result.status = CheckResult::NotConfigured;
        return result;
    }
    QByteArray file;
    {
        // The buffer writes straight into file; the block ends its life before file is parsed.
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        const Fetched fetched = fetch(m_infoUrl, &buffer, MaxInfoSize, 60);
        if (!fetched.ok) {
            result.status = CheckResult::Unreachable;
            result.reason = QStringLiteral("the update information could not be fetched: ") + fetched.reason;
            log(result.reason);
            return result;
        }
    }
    ParsedInfo parsed = parseSignedInfo(file, m_publicKey);
    if (!parsed.info) {
        result.status = CheckResult::Rejected;
        result.reason = parsed.reason;
        log(QStringLiteral("%1 (%2)").arg(parsed.reason, CurlSession::displayUrl(m_infoUrl)));
        return result;
    }
    result.info = *parsed.info;
    // An address may be given relative to the information file: "app.zip" is looked for beside it,
    // while a complete address stays as it is. downloadAndStage relies on the resolved form.
    result.info.url = QUrl(m_infoUrl).resolved(QUrl(result.info.url)).toString();
    // An equal or older version counts as up to date, so running 2.0 with 1.9 on offer does not
    // lead to a downgrade.
    if (compareVersions(result.info.version, m_runningVersion) <= 0) {
        result.status = CheckResult::UpToDate;
        return result;
    }
    result.status = CheckResult::NewerAvailable;
    log(QStringLiteral("version %1 is available (running %2)").arg(result.info.version, m_runningVersion));
    return result;
}

QString UpdateChecker::stagedDir() const
{
    return m_appDir + QStringLiteral("/Update/staged");
}

// Every stage has to succeed before the next one starts: download to a partial file, compare size
// and hash, rename, unpack, then swap the folders. An earlier staged update stays untouched until
// the new one is fully unpacked.
QString UpdateChecker::downloadAndStage(const CheckResult &newer)
{
    // Logs the reason and hands it back, so each failure return leaves a line in the log.
    auto failed = [this](const QString &reason) {
        log(QStringLiteral("update not installed: ") + reason);
        return reason;
    };
    if (newer.status != CheckResult::NewerAvailable)
        return failed(QStringLiteral("no newer version to download"));
    const QString updateDir = m_appDir + QStringLiteral("/Update");
    const QString name = QUrl(newer.info.url).fileName();
    // The last part of the address becomes a local file name below, so it has to be a plain name.
    if (!isSafeName(name))
        return failed(QStringLiteral("the download address names no plain file: %1").arg(newer.info.url));
    if (!QDir().mkpath(updateDir))
        return failed(QStringLiteral("cannot create %1").arg(updateDir));
    const QString target = updateDir + QLatin1Char('/') + name;
    const QString partial = target + QStringLiteral(".part");
    QFile file(partial);
    // Opened for reading too, because the hash is computed through the same file object;
    // truncating drops the rest of an interrupted download.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return failed(QStringLiteral("cannot write %1").arg(partial));
    // The signed size is also the limit, so a longer download is stopped on the way; a shorter one
    // is caught by the size comparison below.
    const Fetched fetched = fetch(newer.info.url, &file, newer.info.size, 3600);
    QString reason;
    if (!fetched.ok)
        reason = fetched.reason;
    else if (file.size() != newer.info.size)
        reason = QStringLiteral("the download has %1 bytes, the update information says %2")
                     .arg(file.size())
                     .arg(newer.info.size);
    else if (sha256Of(file) != newer.info.sha256)
        reason = QStringLiteral("the SHA-256 of the download does not match the update information");
    // Windows does not normally rename or remove a file that is still open.
    file.close();
    if (!reason.isEmpty()) {
        QFile::remove(partial);
        return failed(reason);
    }
    // QFile::rename does not overwrite an existing file, so an older archive has to go first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return failed(QStringLiteral("cannot write %1").arg(target));
    }
    // Unpack beside the staged folder first so that a half-unpacked archive
    // is never taken for a staged update.
    const QString unpacking = updateDir + QStringLiteral("/unpacking");
    // Files left by an interrupted run would otherwise be mixed into this update.
    QDir(unpacking).removeRecursively();
    reason = unpack(target, unpacking);
    // The archive is no longer needed, whether unpacking succeeded or not.
    QFile::remove(target);
    if (!reason.isEmpty()) {
        QDir(unpacking).removeRecursively();
        return failed(reason);
    }
    // A folder cannot be renamed over one that has content, so the earlier staged update is
    // removed first.
    QDir(stagedDir()).removeRecursively();
    if (!QDir().rename(unpacking, stagedDir())) {
        QDir(unpacking).removeRecursively();
        return failed(QStringLiteral("cannot stage the update in %1").arg(stagedDir()));
    }
    log(QStringLiteral("version %1 downloaded and staged; it is put in place when the program ends")
            .arg(newer.info.version));
    return {};
}

// Puts the staged files in place one by one and stops at the first failure, leaving the files
// already replaced as they are. Program files without a staged counterpart are not touched. An
// empty result also means that nothing was staged; the list in replaced tells the two apart.
QString applyStagedUpdate(const QString &appDir, const QString &programDir, QStringList *replaced)
{
    const QString staged = appDir + QStringLiteral("/Update/staged");
    if (!QFileInfo(staged).isDir())
        return {};
    // Hidden files have to be asked for, or names beginning with a dot would be left out on Unix.
    QDirIterator it(staged, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QDir stagedRoot(staged);
    while (it.hasNext()) {
        const QString source = it.next();
        // A staged "bin/app" gives the relative path "bin/app" and so lands in the bin folder of
        // the program.
        const QString relative = stagedRoot.relativeFilePath(source);
        const QString destination = programDir + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(destination).path());
        // Copy beside the old file, then rename over it: the old file stays
        // whole until the new one is complete, and a running program keeps
        // its open file.
        const QString temporary = destination + QStringLiteral(".new");
        // QFile::copy refuses to overwrite, so a copy left by an interrupted run has to go first.
        QFile::remove(temporary);
        if (!QFile::copy(source, temporary)) {
            QFile::remove(temporary);
            return QStringLiteral("cannot write %1").arg(temporary);
        }
        if (!platform::replaceFile(temporary, destination)) {
            QFile::remove(temporary);
            return QStringLiteral("cannot replace %1").arg(destination);
        }
        // Removed only once its copy is in place, so a call after a failure goes on with the files
        // still to be done.
        QFile::remove(source);
        if (replaced)
            *replaced << relative;
    }
    // By now the files have been moved out, and this clears the emptied folders so that the next
    // call finds nothing staged.
    QDir(staged).removeRecursively();
    return {};
}

} // namespace qv::update

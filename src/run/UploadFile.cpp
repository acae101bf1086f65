/*
 * Sends one file as a multipart POST through libcurl and turns the outcome into a status text. A
 * single UploadTransfer on the stack of UploadFile() is the user pointer of every callback, which
 * read the file, watch the headers, drop the answer's body and check for cancel or stall. When a
 * callback stops the transfer it leaves the reason in a flag there, since curl's own result code
 * does not tell these cases apart. UploadFile() reads the flags once curl_easy_perform() has
 * returned.
 */
#include "run/UploadFile.h"

#include "net/CurlSession.h"
#include "util/Error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace qv {

namespace {

struct UploadTransfer
{
    CURL *curl = nullptr;
    QFile *file = nullptr;
    CurlSession::StatusLine status;
    qint64 bodyBytes = 0;
    qint64 maxBody = 0;
    bool bodyCut = false;
    qint64 stallMs = 0;
    QElapsedTimer sinceData;
    // No real byte total is -1, so the first progress report counts as movement and restarts the
    // stall clock.
    curl_off_t seenBytes = -1;
    bool stalled = false;
    const std::atomic_bool *cancel = nullptr;
    bool cancelled = false;
    const std::function<void(qint64)> *bytesSent = nullptr;
    curl_off_t reportedBytes = 0;
    QString retryAfter;
};

size_t readPart(char *buffer, size_t size, size_t count, void *user)
{
    auto *t = static_cast<UploadTransfer *>(user);
    const qint64 n = t->file->read(buffer, qint64(size * count));
    // Zero at the end of the file tells curl the part is complete; a read error has to abort
    // instead of passing for a short file.
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

// Lets curl rewind the file when it has to send the body again. Only offsets from the start are
// supported.
int seekPart(void *user, curl_off_t offset, int origin)
{
    auto *t = static_cast<UploadTransfer *>(user);
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    return t->file->seek(qint64(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<UploadTransfer *>(user);
    const size_t n = size * count;
    // A new status line (after a redirect or 100 Continue) starts a new header block.
    if (t->status.take(data, n))
        t->retryAfter.clear();
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    static const QByteArray name = "retry-after:";
    // Header names are compared without regard to case. "Retry-After: 120" yields "120"; a header
    // without a value is not longer than the name and is ignored.
    if (line.size() > name.size() && line.left(name.size()).toLower() == name)
        t->retryAfter = QString::fromLatin1(line.mid(name.size()).trimmed());
    return n;
}

size_t discardBody(char *, size_t size, size_t count, void *user)
{
    auto *t = static_cast<UploadTransfer *>(user);
    t->bodyBytes += qint64(size * count);
    // Taking fewer bytes than offered makes curl end the transfer with an error. bodyCut marks
    // that error as harmless to the status, which arrived before the body. An answer of exactly
    // maxBody bytes still passes.
    if (t->bodyBytes > t->maxBody) {
        t->bodyCut = true;
        return 0;
    }
    return size * count;
}

int onProgress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto *t = static_cast<UploadTransfer *>(user);
    // Reports after at least 262,144 new bytes or at the end of the body. The test for a changed
    // count keeps the end from being reported twice.
    if (t->bytesSent && *t->bytesSent && ulnow != t->reportedBytes
        && (ulnow - t->reportedBytes >= 256 * 1024 || (ultotal > 0 && ulnow == ultotal))) {
        t->reportedBytes = ulnow;
        (*t->bytesSent)(qint64(ulnow));
    }
    if (t->cancel && t->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    curl_off_t connectTime = 0;
    curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    const curl_off_t seen = dlnow + ulnow;
    // A connect time of 0 means there is no connection yet. The stall clock is held back until
    // then, as that phase has its own connectTimeout.
    if (connectTime == 0 || seen != t->seenBytes) {
        t->seenBytes = seen;
        t->sinceData.restart();
        return 0;
    }
    if (t->sinceData.elapsed() > t->stallMs) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

// Frees the form on every way out of UploadFile(). It is declared there after the session, so it
// is destroyed before the curl handle.
struct Mime
{
    curl_mime *mime = nullptr;
    curl_slist *partHeaders = nullptr;
    curl_slist *requestHeaders = nullptr;
    ~Mime()
    {
        curl_mime_free(mime);
        curl_slist_free_all(requestHeaders);
        // partHeaders belongs to the mime part once attached (take_ownership)
    }
};

} // namespace

QString UploadFile(const QString &address, const QString &fieldName, const QString &filePath,
                   const UploadOptions &options)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open file \"%1\": %2").arg(filePath, file.errorString()),
                    QStringLiteral("EFOpenError"));

    CurlSession session;
    CURL *curl = session.handle();

    UploadTransfer t;
    t.curl = curl;
    t.file = &file;
    t.maxBody = options.maxResponseBody;
    t.stallMs = options.stallTimeout.count();
    t.sinceData.start();
    t.cancel = options.cancel;
    t.bytesSent = &options.bytesSent;
    // Returns before any network use. The file has been opened by now, so an unreadable file
    // throws even when cancel is already set.
    if (t.cancel && t.cancel->load())
        return uploadCancelledStatus();

    const QByteArray urlBytes = address.toUtf8();
    const QByteArray nameBytes = fieldName.toUtf8();
    const QByteArray fileNameBytes = QFileInfo(filePath).fileName().toUtf8();

    Mime form;
    form.mime = curl_mime_init(curl);
    curl_mimepart *part = curl_mime_addpart(form.mime);
    curl_mime_name(part, nameBytes.constData());
    curl_mime_filename(part, fileNameBytes.constData());
    curl_mime_type(part, "application/octet-stream");
    // The callbacks read from t and its file, so both must live until the transfer is over.
    curl_mime_data_cb(part, curl_off_t(file.size()), &readPart, &seekPart, nullptr, &t);
    form.partHeaders = curl_slist_append(nullptr, "Content-Transfer-Encoding: binary");
    curl_mime_headers(part, form.partHeaders, 1);
    // No "Expect: 100-continue" wait: the body follows the headers at once.
    form.requestHeaders = curl_slist_append(nullptr, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.mime);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, form.requestHeaders);
    // The upload goes to the address as stored; a redirect is an answer, not
    // a new destination (following it could turn the POST into a GET).
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discardBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // curl calls the progress function only with this set to 0; otherwise neither cancel nor the
    // stall limit would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(curl);
    // Copied before the outcome is examined, so the caller gets the header with error answers too.
    if (options.retryAfter)
        *options.retryAfter = t.retryAfter;
    long code = 0;
    // Stays 0 when no answer arrived, which the test for a cut body below depends on.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);

    const QString failed = QStringLiteral("Error encountered during POST: ");
    // An answer cut short only because it was too long still has its status.
    if (rc != CURLE_OK && !(t.bodyCut && code > 0)) {
        if (t.cancelled)
            return uploadCancelledStatus();
        if (t.stalled)
            return failed + QStringLiteral("Timed out: no data for %1 ms").arg(options.stallTimeout.count());
        return failed + session.errorText(rc);
    }
    if (code >= 500) {
        // The reason is used only if the stored status line belongs to the final code. Without
        // one, trimmed() drops the space left over, giving "HTTP/1.1 503".
        const QString reason = t.status.code == code ? t.status.reason : QString();
        return failed + QStringLiteral("HTTP/1.1 %1 %2").arg(code).arg(reason).trimmed();
    }
    // Only 200 counts as success; a 204 or a redirect such as 302 is returned as "Error: 204" or
    // "Error: 302".
    if (code == 200)
        return QStringLiteral("File(") + filePath + QStringLiteral(") uploaded successfully");
    return QStringLiteral("Error: ") + QString::number(code);
}

} // namespace qv

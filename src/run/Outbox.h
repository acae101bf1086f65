#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

namespace qv {

class Clock;

// The uploads still owed: one entry per (archive, upload address) that the
// collector did not acknowledge with 200. Kept in outbox.json in the
// application folder, written whole and renamed; the archive stays in
// Export until no entry wants it any more. Every change reads the file
// first, so a command-line process and the resident agent do not undo each
// other's entries.
class Outbox
{
public:
    static const QString FileName; // "outbox.json"
    static constexpr int DefaultRetryDays = 7;

    struct Entry
    {
        QString fileId;
        QString address;
        QString serviceId;
        QString scriptId;
        qint64 recordCount = 0;
        QString runTime; // exe_time_usage of the first attempt's history row
        QDateTime firstAttempt;
        int attempts = 0;
        QString lastStatus;
        QDateTime lastAttempt;
        QDateTime nextAttempt; // null: retries over (given up after the retry days)
    };

    // One address tried: what UploadFile said and the Retry-After it got.
    struct Attempt
    {
        QString address;
        QString status;
        QString retryAfter;
        QDateTime at;
    };

    Outbox(const QString &appDir, const Clock &clock);

    // Days after the first attempt during which retries go on.
    void setRetryDays(int days) { m_retryDays = days; }
    int retryDays() const { return m_retryDays; }
    // The random source of the jitter (0 <= r < 1); tests fix it.
    void setRandom(std::function<double()> random) { m_random = std::move(random); }

    QString path() const;
    QString archivePath(const QString &fileId) const;

    // The entries as stored, in the order they were added. Throws qv::Error
    // when the file is there but cannot be read.
    QList<Entry> entries() const;
    // Entries whose next attempt has come.
    QList<Entry> due() const;
    bool wants(const QString &fileId) const;

    // A submission's attempts: each address that took the archive leaves the
    // outbox, each that did not is (re)entered with its first retry planned.
    void recordSubmission(const Entry &common, const QList<Attempt> &attempts);
    // One retry's outcome; true when it was acknowledged (the entry is gone).
    bool recordRetry(const QString &fileId, const Attempt &attempt);
    // Plans the entries of fileId (every entry when empty) for now; returns how many.
    int makeDue(const QString &fileId = QString());
    // Gives up fileId: its entries go, and so does the archive. Returns how many entries.
    int drop(const QString &fileId);
    // Deletes the archive of fileId when no entry wants it; true when it is gone.
    bool releaseArchive(const QString &fileId);

    static bool acknowledged(const QString &status);
    // The next attempt as the lists show it.
    static QString nextAttemptText(const Entry &entry);

private:
    void save(const QList<Entry> &entries) const;
    void planNext(Entry &entry, const QString &retryAfter) const;

    QString m_appDir;
    const Clock &m_clock;
    int m_retryDays = DefaultRetryDays;
    std::function<double()> m_random;
};

} // namespace qv

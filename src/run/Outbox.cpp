/*
 * Keeps the uploads to be retried in a JSON file, with no copy in memory: each change reads the
 * whole list, edits it and writes it back. recordSubmission() enters the addresses that failed,
 * due() picks the entries whose time has come, and recordRetry() removes an entry or has
 * planNext() set its next time. Recording an acknowledgement does not delete the archive; that
 * takes a separate call to releaseArchive(), which drop() makes itself.
 */
#include "run/Outbox.h"

#include "data/AtomicSave.h"
#include "run/RetryPolicy.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/SafeName.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace qv {

const QString Outbox::FileName = QStringLiteral("outbox.json");

namespace {

// Stored in UTC: a change of the local offset (daylight saving) between two
// runs must not move a planned attempt.
QString timeText(const QDateTime &t)
{
    // For example, 10:00 at UTC+7 is stored as 03:00 UTC. An invalid time becomes an empty text,
    // which timeOf() reads back as invalid; this is how "retries over" survives a restart.
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeOf(const QJsonValue &v)
{
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toLocalTime() : t;
}

QJsonObject toJson(const Outbox::Entry &e)
{
    return QJsonObject{{QStringLiteral("file_id"), e.fileId},
                       {QStringLiteral("address"), e.address},
                       {QStringLiteral("service_id"), e.serviceId},
                       {QStringLiteral("script_id"), e.scriptId},
                       {QStringLiteral("rec_count"), double(e.recordCount)},
                       {QStringLiteral("exe_time_usage"), e.runTime},
                       {QStringLiteral("first_attempt"), timeText(e.firstAttempt)},
                       {QStringLiteral("attempts"), e.attempts},
                       {QStringLiteral("last_status"), e.lastStatus},
                       {QStringLiteral("last_attempt"), timeText(e.lastAttempt)},
                       {QStringLiteral("next_attempt"), timeText(e.nextAttempt)}};
}

Outbox::Entry fromJson(const QJsonObject &o)
{
    Outbox::Entry e;
    e.fileId = o.value(QStringLiteral("file_id")).toString();
    e.address = o.value(QStringLiteral("address")).toString();
    e.serviceId = o.value(QStringLiteral("service_id")).toString();
    e.scriptId = o.value(QStringLiteral("script_id")).toString();
    // The count travels as a JSON double, which is exact for whole numbers up to 2^53.
    e.recordCount = qint64(o.value(QStringLiteral("rec_count")).toDouble());
    e.runTime = o.value(QStringLiteral("exe_time_usage")).toString();
    e.firstAttempt = timeOf(o.value(QStringLiteral("first_attempt")));
    e.attempts = o.value(QStringLiteral("attempts")).toInt();
    e.lastStatus = o.value(QStringLiteral("last_status")).toString();
    e.lastAttempt = timeOf(o.value(QStringLiteral("last_attempt")));
    e.nextAttempt = timeOf(o.value(QStringLiteral("next_attempt")));
    return e;
}

} // namespace

// The clock is kept by reference and must outlive the outbox.
Outbox::Outbox(const QString &appDir, const Clock &clock)
    : m_appDir(appDir), m_clock(clock), m_random([] { return QRandomGenerator::global()->generateDouble(); })
{}

QString Outbox::path() const
{
    return QDir(m_appDir).filePath(FileName);
}

QString Outbox::archivePath(const QString &fileId) const
{
    // The file id becomes a path: the store could have been edited by hand.
    checkSafeName(fileId, QStringLiteral("file id"));
    return QDir(m_appDir).filePath(QStringLiteral("Export/") + fileId + QStringLiteral(".zip"));
}

QString Outbox::nextAttemptText(const Entry &entry)
{
    return entry.nextAttempt.isValid() ? entry.nextAttempt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                       : QStringLiteral("none (retry days over)");
}

bool Outbox::acknowledged(const QString &status)
{
    // The decision rests on this one case-sensitive word, so the wording of the status texts and
    // this test have to change together.
    return status.contains(QLatin1String("successfully"));
}

QList<Outbox::Entry> Outbox::entries() const
{
    QFile file(path());
    // A missing file means that nothing is owed. A file that is there but cannot be read or parsed
    // throws instead, which stops the changing methods before save() could replace it with a list
    // that lacks its entries.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(path(), file.errorString()),
                    QStringLiteral("EFOpenError"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw Error(QStringLiteral("Cannot read %1: %2").arg(path(), error.errorString()),
                    QStringLiteral("EParserError"));
    QList<Entry> list;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("entries")).toArray()) {
        Entry e = fromJson(v.toObject());
        // An entry without a file id or address is left out here, so the next save() also removes
        // it from the file.
        if (!e.fileId.isEmpty() && !e.address.isEmpty())
            list << e;
    }
    return list;
}

void Outbox::save(const QList<Entry> &entries) const
{
    QJsonArray array;
    for (const Entry &e : entries)
        array.append(toJson(e));
    saveFileAtomically(path(), QJsonDocument(QJsonObject{{QStringLiteral("entries"), array}}).toJson());
}

QList<Outbox::Entry> Outbox::due() const
{
    const QDateTime now = m_clock.now();
    QList<Entry> list;
    // Entries whose retries are over have no next time and are passed over, yet they stay in the
    // file and keep their archive through wants().
    for (const Entry &e : entries())
        if (e.nextAttempt.isValid() && e.nextAttempt <= now)
            list << e;
    return list;
}

bool Outbox::wants(const QString &fileId) const
{
    const QList<Entry> list = entries();
    return std::any_of(list.begin(), list.end(), [&](const Entry &e) { return e.fileId == fileId; });
}

void Outbox::planNext(Entry &entry, const QString &retryAfter) const
{
    // Works from attempts and lastAttempt, so callers update both before planning.
    const QDateTime next = RetryPolicy::nextAttempt(entry.attempts, entry.lastAttempt, retryAfter, m_random());
    const QDateTime end = entry.firstAttempt.addDays(m_retryDays);
    // With 7 retry days and a first attempt on 1 March at 10:00, a retry planned for 8 March at
    // 10:00 is kept; one planned a minute later becomes a null time, which ends the retries.
    entry.nextAttempt = next <= end ? next : QDateTime();
}

void Outbox::recordSubmission(const Entry &common, const QList<Attempt> &attempts)
{
    QList<Entry> list = entries();
    for (const Attempt &a : attempts) {
        // An earlier entry for the same file and address goes whatever the new result is. A pair
        // therefore never appears twice, and a new failure starts again with one attempt and a
        // fresh retry period.
        list.removeIf([&](const Entry &e) { return e.fileId == common.fileId && e.address == a.address; });
        if (acknowledged(a.status))
            continue;
        Entry e = common;
        e.address = a.address;
        e.firstAttempt = a.at;
        e.attempts = 1;
        e.lastStatus = a.status;
        e.lastAttempt = a.at;
        planNext(e, a.retryAfter);
        list << e;
    }
    save(list);
}

bool Outbox::recordRetry(const QString &fileId, const Attempt &attempt)
{
    QList<Entry> list = entries();
    // The result depends on the status alone: an acknowledged retry returns true even when no
    // entry matches, and then nothing is written.
    const bool ok = acknowledged(attempt.status);
    for (qsizetype i = 0; i < list.size(); ++i) {
        Entry &e = list[i];
        if (e.fileId != fileId || e.address != attempt.address)
            continue;
        if (ok) {
            // The reference e is no longer valid after this removal, so the loop saves and leaves
            // without using it again.
            list.removeAt(i);
        } else {
            ++e.attempts;
            e.lastStatus = attempt.status;
            e.lastAttempt = attempt.at;
            planNext(e, attempt.retryAfter);
        }
        save(list);
        break;
    }
    return ok;
}

int Outbox::makeDue(const QString &fileId)
{
    QList<Entry> list = entries();
    int n = 0;
    for (Entry &e : list)
        if (fileId.isEmpty() || e.fileId == fileId) {
            // This also revives entries whose retries were over. Their first attempt is kept, so
            // if the new try fails after the retry days, planNext() ends them again.
            e.nextAttempt = m_clock.now();
            ++n;
        }
    if (n > 0)
        save(list);
    return n;
}

int Outbox::drop(const QString &fileId)
{
    QList<Entry> list = entries();
    const int n = int(list.removeIf([&](const Entry &e) { return e.fileId == fileId; }));
    if (n > 0) {
        // Saving has to come first: releaseArchive() reads the file again through wants() and
        // would otherwise find the old entries and keep the archive.
        save(list);
        releaseArchive(fileId);
    }
    return n;
}

bool Outbox::releaseArchive(const QString &fileId)
{
    if (wants(fileId))
        return false;
    const QString archive = archivePath(fileId);
    // An archive that is already missing counts as gone. False means that an entry still wants it
    // or that the file could not be removed.
    return !QFile::exists(archive) || QFile::remove(archive);
}

} // namespace qv

#pragma once

#include "run/UploadFile.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv {

class Clock;
class CsvSource;
struct CsvWatch;
class EventList;
class InputDataset;
class LogPage;
class Notifier;
class Outbox;
class ReportParams;
class Stores;
class Script;
class ScriptService;

// "ส่งข้อมูล": writes the script's data (its input rows or the result of its
// last run) as CSV, packs it into Export/<file id>.zip, uploads the archive
// to every upload address of the service and keeps one history row per
// address. The script row's last status, last run and next run follow.
class SubmitCommand : public QObject
{
    Q_OBJECT
public:
    // Who asked: only the button and the batch commands raise the closing alert.
    enum class Sender { Button, Batch, Schedule };

    struct Result
    {
        bool attempted = false; // false: nothing to submit, nothing done
        QString fileId;
        int uploads = 0;
        int succeeded = 0;
        QString lastStatus;
    };

    SubmitCommand(Stores &stores, ReportParams &params, InputDataset &input, const EventList *events,
                  const Clock &clock, LogPage &log, Notifier &notifier, const QString &appFolder,
                  QObject *parent = nullptr);

    void setUploadOptions(const UploadOptions &options) { m_uploadOptions = options; }
    // Where addresses that did not acknowledge an archive are kept for
    // retries; without one, a failed address is only recorded.
    void setOutbox(Outbox *outbox) { m_outbox = outbox; }

    // service: the parent of the selected script; script may be null when the
    // selection is not a script. Failures with input rows reach the caller as
    // qv::Error; those with a query result are logged and swallowed.
    Result submit(Sender sender, const ScriptService *service, Script *script);

    // A script's data written as CSV, ready to be packed.
    struct Data
    {
        QString csvPath;
        qint64 count = 0;
        QString stamp;
        QString exeTimeUsage; // empty for input rows
    };

    // The rows on hand of an input script written as CSV (they live on the
    // main thread); pending input is saved first. Throws qv::Error when no
    // rows are open or they belong to another script.
    Data exportInput(const Script &script);

    // One address tried: the status text, when it ended, how long it took.
    struct UploadAttempt
    {
        QString status;
        QDateTime at;
        qint64 ms = 0;
        QString address;
        QString retryAfter; // the collector's Retry-After, as sent
    };
    struct Delivery
    {
        qint64 packMs = 0;
        QList<UploadAttempt> attempts; // one per address, in order
        bool cancelled = false;
    };
    // The part of a submission that needs no store and no record: packs the
    // CSV into the archive and sends it to each address in turn, writing the
    // log lines. Runs on any thread. After a cancel (options.cancel) the
    // addresses not reached get a "Cancelled" attempt without being tried.
    // With packedMs, the archive was made already (exportPacked) in that
    // many milliseconds and is sent as it is.
    static Delivery deliver(const QString &archive, const QString &csvPath, const QString &entryName,
                            const QStringList &addresses, const UploadOptions &options, const Clock &clock,
                            LogPage &log, std::optional<qint64> packedMs = std::nullopt);
    // Writes a query's rows as the CSV in Tmp (as exportToCsv does) and packs
    // it into archive at the same time, deflating while the rows are written.
    // Returns the CSV's path; *packMs is what packing took after the CSV was
    // complete. On a failure or cancel no archive is left. Runs on any thread.
    static QString exportPacked(CsvSource &source, const QString &scriptId, const QString &appFolder,
                                const QString &archive, LogPage &log, const CsvWatch *watch, qint64 *packMs);
    // Where the archive of a submission goes, and its file id (checked as a
    // file name); Export is created when missing. Throws qv::Error.
    QString prepareArchive(const Script &script, const Data &data, QString *fileId);
    // The main-thread side: one history row per attempt, the script row,
    // the closing alert, the archive removed once it reached someone.
    void applyDelivery(Sender sender, const ScriptService &service, Script &script, const Data &data,
                       const QString &fileId, const QString &archive, const Delivery &delivery, Result &result);
    const UploadOptions &uploadOptions() const { return m_uploadOptions; }

private:
    Result submitInput(Sender sender, const ScriptService &service, Script &script);
    Result submitQuery(Sender sender, const ScriptService &service, Script &script);
    void packAndUpload(Sender sender, const ScriptService &service, Script &script, const Data &data, Result &result);
    void updateScriptRow(const ScriptService &service, const Script &script, const QString &lastStatus);
    QString currentHistoryStatus(const ScriptService &service, const Script &script);
    void discardPendingHistoryRow();
    void recordForRetry(const ScriptService &service, const Script &script, const Data &data, const QString &fileId,
                        const Delivery &delivery);

    Stores &m_stores;
    ReportParams &m_params;
    InputDataset &m_input;
    const EventList *m_events;
    const Clock &m_clock;
    LogPage &m_log;
    Notifier &m_notifier;
    QString m_appFolder;
    UploadOptions m_uploadOptions;
    Outbox *m_outbox = nullptr;
};

} // namespace qv

/*
 * Turns a script's rows into a CSV, a zip archive and one upload per address, then records how it
 * went. The work splits by script kind: input rows are exported completely and packed afterwards,
 * while query rows are packed as the CSV is being written. Both paths meet in deliver(), which
 * only sends and logs, and then in applyDelivery(), which changes the stores, settles the archive
 * and raises the alert. prepareArchive() must come before packing, because the archive is named
 * after the file id. A failure on either path cancels a half-filled history row before the logs
 * are saved.
 */
#include "run/SubmitCommand.h"

#include "catalog/InputDataset.h"
#include "catalog/ScriptKind.h"
#include "data/Records.h"
#include "data/Stores.h"
#include "run/CsvExport.h"
#include "run/DataTableCsvSource.h"
#include "run/Outbox.h"
#include "run/ReportParams.h"
#include "run/ResultArchive.h"
#include "run/ScriptConnection.h"
#include "run/ScriptQuery.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleRegistration.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/LogPage.h"
#include "util/SafeName.h"
#include "util/TextHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace qv {

namespace {

// Success is recognised by this word in the status text. UploadFile() puts it only in its answer
// to status 200, so the two wordings have to change together.
const QString Successfully = QStringLiteral("successfully");

QString elapsedLine(qint64 ms)
{
    // The narrowing to qint32 holds up to 2,147,483,647 ms, a little under 25 days.
    return elapsedText(qint32(ms)) + QStringLiteral(" (H:M:S:MS)");
}

} // namespace

// The references and the events pointer are kept, not copied, so what they refer to must outlive
// this command. events may be null; the next run is then left untouched.
SubmitCommand::SubmitCommand(Stores &stores, ReportParams &params, InputDataset &input, const EventList *events,
                             const Clock &clock, LogPage &log, Notifier &notifier, const QString &appFolder,
                             QObject *parent)
    : QObject(parent),
      m_stores(stores),
      m_params(params),
      m_input(input),
      m_events(events),
      m_clock(clock),
      m_log(log),
      m_notifier(notifier),
      m_appFolder(appFolder)
{}

SubmitCommand::Result SubmitCommand::submit(Sender sender, const ScriptService *service, Script *script)
{
    // The default Result has attempted set to false, which is how a caller tells "nothing to
    // submit" from a submission that failed.
    if (!script || !service)
        return {};
    if (isInputKind(scriptKindOf(script->checkResult)))
        return submitInput(sender, *service, *script);
    return submitQuery(sender, *service, *script);
}

SubmitCommand::Data SubmitCommand::exportInput(const Script &script)
{
    // The id becomes part of file names further on, so it is checked before anything is written.
    checkSafeName(script.id, QStringLiteral("script id"));
    if (!m_input.isOpen())
        throw Error(QStringLiteral("cds: Cannot perform this operation on a closed dataset"),
                    QStringLiteral("EDatabaseError"));
    // The rows on hand are those of the input script shown last; sending them
    // under another script's name would mix two reports.
    if (m_input.ownerScript() != &script)
        throw Error(QStringLiteral("The input rows on hand belong to another script than \"%1\"").arg(script.title),
                    QStringLiteral("EDatabaseError"));
    // An edit still in progress is saved first, so that the CSV and the record count below both
    // include it.
    if (m_input.isEditing())
        m_input.savePendingInput();
    DataTableCsvSource source(m_input.cds());
    Data data;
    data.csvPath = exportToCsv(source, script.id, true, m_appFolder, &m_log);
    data.count = m_input.cds().recordCount();
    // Input rows have no run of their own, so the moment of export serves as the stamp. A query
    // uses the stamp of its run instead.
    data.stamp = FileId::stamp(m_clock.now());
    return data;
}

SubmitCommand::Result SubmitCommand::submitInput(Sender sender, const ScriptService &service, Script &script)
{
    // Stands outside the try block: when the export throws, no history row has been started and
    // there is nothing to undo or save.
    const Data data = exportInput(script);
    Result result;
    result.attempted = true;
    try {
        packAndUpload(sender, service, script, data, result);
    } catch (...) {
        // Cancels a row caught between append() and post(), so that saveLogs() below does not meet
        // it half filled.
        discardPendingHistoryRow();
        // Rows of addresses already tried stay on record.
        if (result.uploads > 0)
            m_stores.saveLogs();
        throw;
    }
    m_stores.saveLogs();
    return result;
}

// Unlike submitInput(), this logs a qv::Error or standard exception and goes on, so the query is
// closed, the connection dropped and the logs saved after a failure too. The next submission then
// finds a closed query until the script has been run again.
SubmitCommand::Result SubmitCommand::submitQuery(Sender sender, const ScriptService &service, Script &script)
{
    if (!script.query)
        return {};
    ScriptQuery &query = *script.query;
    Result result;
    result.attempted = true;
    try {
        // Thrown inside the try block on purpose of the flow below: a closed query ends up as a
        // log entry, not as an exception for the caller.
        if (!query.isOpen())
            throw Error(QStringLiteral("UniQuery: Cannot perform this operation on a closed dataset"),
                        QStringLiteral("EDatabaseError"));
        ScriptQueryCsvSource source(query);
        Data data;
        data.count = query.recordCount();
        data.stamp = query.runStamp;
        data.exeTimeUsage = elapsedText(qint32(query.durationMs));
        QString fileId;
        // The archive path is needed before the export starts, because exportPacked() fills the
        // archive while the rows are written.
        const QString archive = prepareArchive(script, data, &fileId);
        // Set before packing, so the caller gets the file id even when packing or sending fails.
        result.fileId = fileId;
        qint64 packMs = 0;
        data.csvPath = exportPacked(source, script.id, m_appFolder, archive, m_log, nullptr, &packMs);
        const Delivery delivery = deliver(archive, data.csvPath, script.id + QStringLiteral(".csv"), service.uploadUrls,
                                          m_uploadOptions, m_clock, m_log, packMs);
        applyDelivery(sender, service, script, data, fileId, archive, delivery, result);
    } catch (const Error &e) {
        m_log.addException(e.typeName(), e.message());
        discardPendingHistoryRow();
    } catch (const std::exception &e) {
        m_log.addException(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
        discardPendingHistoryRow();
    }
    // Each submission needs a fresh run.
    query.close();
    if (script.connection)
        script.connection->disconnect();
    discardPendingHistoryRow();
    m_stores.saveLogs();
    return result;
}

// The file id joins the script id, the hoscode parameter, the report year, the stamp and the
// record count. It is checked only once put together, since the parameter's value also ends up in
// the file name.
QString SubmitCommand::prepareArchive(const Script &script, const Data &data, QString *fileId)
{
    const QString hoscode = m_params.paramValue(QStringLiteral("hoscode"));
    const int year = FileId::reportYear(m_params, m_clock);
    *fileId = FileId::make(script.id, hoscode, year, data.stamp, data.count);
    checkSafeName(*fileId, QStringLiteral("file id"));

    const QDir app(m_appFolder);
    // mkpath() also succeeds when the folder is already there, so only a real failure throws.
    if (!app.mkpath(QStringLiteral("Export")))
        throw Error(QStringLiteral("Cannot create the folder ") + app.filePath(QStringLiteral("Export")),
                    QStringLiteral("EInOutError"));
    return app.filePath(QStringLiteral("Export/") + *fileId + QStringLiteral(".zip"));
}

QString SubmitCommand::exportPacked(CsvSource &source, const QString &scriptId, const QString &appFolder,
                                    const QString &archive, LogPage &log, const CsvWatch *watch, qint64 *packMs)
{
    ArchiveBuilder builder(archive, scriptId + QStringLiteral(".csv"));
    // Works on a copy, so the caller's watch stays unchanged and its other settings still apply.
    // Its bytesWritten is replaced by the one that feeds the archive. The builder is captured by
    // reference and has to outlive the export.
    CsvWatch feeding = watch ? *watch : CsvWatch{};
    feeding.bytesWritten = [&builder](QByteArrayView bytes) { builder.add(bytes); };
    const QString csvPath = exportToCsv(source, scriptId, true, appFolder, &log, &feeding);
    // Started only after the export: deflating during the export is not counted, just the time
    // finish() takes.
    QElapsedTimer ticks;
    ticks.start();
    builder.finish(csvPath);
    *packMs = ticks.elapsed();
    return csvPath;
}

// Sends to the addresses one after another and returns one attempt for each, in the same order.
// Cancelling does not shorten the list: with three addresses and a cancel during the second, the
// second gets the cancelled status from UploadFile() and the third gets it here without being
// tried.
SubmitCommand::Delivery SubmitCommand::deliver(const QString &archive, const QString &csvPath, const QString &entryName,
                                               const QStringList &addresses, const UploadOptions &options,
                                               const Clock &clock, LogPage &log, std::optional<qint64> packedMs)
{
    Delivery delivery;
    QElapsedTimer ticks;
    ticks.start();
    if (!packedMs)
        ResultArchive::pack(archive, csvPath, entryName);
    // Without packedMs the timer has run since just before pack(), so its value is the packing
    // time.
    delivery.packMs = packedMs ? *packedMs : ticks.elapsed();
    log.addStamped(QStringLiteral(" ใช้เวลาการบีบอัดไฟล์: ") + elapsedLine(delivery.packMs));
    log.add(QStringLiteral("ขนาดไฟล์: ") + fileSizeText(archive));
    log.add(QString());

    for (const QString &address : addresses) {
        UploadAttempt attempt;
        attempt.address = address;
        if (options.cancel && options.cancel->load()) {
            // Not tried: the user stopped the submission.
            attempt.status = uploadCancelledStatus();
            attempt.at = clock.now();
            delivery.cancelled = true;
            delivery.attempts << attempt;
            continue;
        }
        // Restarted for each address, so that packing and earlier uploads do not count towards
        // this one.
        ticks.restart();
        UploadOptions withReply = options;
        // Each address needs its own copy of the options, because retryAfter points into the
        // attempt of this round. The pointer is not used after UploadFile() returns.
        withReply.retryAfter = &attempt.retryAfter;
        attempt.status = UploadFile(address, QStringLiteral("userfile"), archive, withReply);
        log.addStamped(QLatin1Char(' ') + attempt.status);
        attempt.ms = ticks.elapsed();
        attempt.at = clock.now();
        log.add(QStringLiteral("ใช้เวลาการ Upload ไฟล์: ") + elapsedLine(attempt.ms));
        log.add(QString());
        if (attempt.status == uploadCancelledStatus())
            delivery.cancelled = true;
        delivery.attempts << attempt;
    }
    return delivery;
}

// Needs the complete Delivery and works in a fixed order: history rows, the script's log, the
// archive, the script row, the alert. The script row takes its status from the history rows
// written just before.
void SubmitCommand::applyDelivery(Sender sender, const ScriptService &service, Script &script, const Data &data,
                                  const QString &fileId, const QString &archive, const Delivery &delivery,
                                  Result &result)
{
    result.fileId = fileId;
    DataTable &history = m_stores.historyTable;
    QString lastRowStatus;
    for (const UploadAttempt &attempt : delivery.attempts) {
        history.append();
        history.setValue(QStringLiteral("id"), script.id);
        history.setValue(QStringLiteral("parent_id"), service.id);
        history.setValue(QStringLiteral("file_id"), fileId);
        history.setValue(QStringLiteral("rec_count"), data.count);
        history.setValue(QStringLiteral("upload_date"), attempt.at);
        // Packing happens once but counts in every row: 1500 ms of packing with uploads of 2000
        // and 3000 ms gives rows of 3500 and 4500 ms.
        history.setValue(QStringLiteral("submit_time_usage"), elapsedText(qint32(delivery.packMs + attempt.ms)));
        if (!data.exeTimeUsage.isEmpty())
            history.setValue(QStringLiteral("exe_time_usage"), data.exeTimeUsage);
        const bool ok = attempt.status.contains(Successfully);
        // The tables get the short "Uploaded", while result.lastStatus below keeps the full text
        // for the alert.
        lastRowStatus = ok ? QStringLiteral("Uploaded") : attempt.status;
        history.setValue(QStringLiteral("file_status"), lastRowStatus);
        history.post();

        // Counts posted rows, including addresses skipped after a cancel. submitInput() relies on
        // this to know whether there are rows worth saving after a failure.
        ++result.uploads;
        if (ok)
            ++result.succeeded;
        result.lastStatus = attempt.status;
    }
    script.log = m_log.lines();

    // A sent archive is not needed any more; one that reached nobody, or not
    // every address because the user cancelled, stays in Export for another try.
    // With an outbox, each address that did not take it is tried again later
    // and the archive stays until the last one has.
    if (m_outbox && !delivery.cancelled && !delivery.attempts.isEmpty())
        recordForRetry(service, script, data, fileId, delivery);
    else if (result.succeeded > 0 && !delivery.cancelled)
        QFile::remove(archive);

    // Without addresses the loop above leaves lastRowStatus empty. The status found in the history
    // is used then, so that the script row is not blanked.
    updateScriptRow(service, script,
                    service.uploadUrls.isEmpty() ? currentHistoryStatus(service, script) : lastRowStatus);

    // Whoever cancelled knows: no closing alert claims anything then.
    if (sender != Sender::Schedule && !delivery.cancelled) {
        // Without an upload address nothing was sent: not a success.
        const QString s = service.uploadUrls.isEmpty() ? QStringLiteral("Error: the service has no upload address")
                                                       : result.lastStatus;
        // Compared in lower case so that one test covers "Error: 404", "Error encountered during
        // POST: ..." and the missing address text above.
        if (s.toLower().contains(QLatin1String("error")))
            m_notifier.alert(
                QStringLiteral("Upload error!"),
                QStringLiteral("เกิดความผิดพลาดในการส่งข้อมูล.\r\n\"") + script.title + QStringLiteral("\"\r\n") + s, 1);
        else
            m_notifier.alert(QStringLiteral("Uploaded!"), QStringLiteral("ข้อมูลได้ถูกส่งไปยังปลายทางแล้ว."), 1);
    }
}

// Hands over every attempt, successful ones included, with its status and Retry-After text, so the
// outbox can tell which addresses are still owed the archive.
void SubmitCommand::recordForRetry(const ScriptService &service, const Script &script, const Data &data,
                                   const QString &fileId, const Delivery &delivery)
{
    Outbox::Entry common;
    common.fileId = fileId;
    common.serviceId = service.id;
    common.scriptId = script.id;
    common.recordCount = data.count;
    common.runTime = data.exeTimeUsage;
    QList<Outbox::Attempt> attempts;
    for (const UploadAttempt &a : delivery.attempts)
        attempts << Outbox::Attempt{a.address, a.status, a.retryAfter, a.at};
    try {
        m_outbox->recordSubmission(common, attempts);
        // Comes after recording. If recordSubmission() throws, this is skipped and the archive
        // stays in Export.
        m_outbox->releaseArchive(fileId);
    } catch (const Error &e) {
        // The submission itself is done and recorded; only the retries are lost.
        m_log.addException(e.typeName(), e.message());
    }
}

// The input row path: the CSV is already complete, so deliver() is called without packedMs and
// does the packing itself.
void SubmitCommand::packAndUpload(Sender sender, const ScriptService &service, Script &script, const Data &data,
                                  Result &result)
{
    QString fileId;
    const QString archive = prepareArchive(script, data, &fileId);
    result.fileId = fileId;
    const Delivery delivery = deliver(archive, data.csvPath, script.id + QStringLiteral(".csv"), service.uploadUrls,
                                      m_uploadOptions, m_clock, m_log);
    applyDelivery(sender, service, script, data, fileId, archive, delivery, result);
}

// Returns an empty string when this script has no history row under this service.
QString SubmitCommand::currentHistoryStatus(const ScriptService &service, const Script &script)
{
    DataTable &history = m_stores.historyTable;
    if (!history.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {service.id, script.id}))
        return QString();
    return history.text(QStringLiteral("file_status"));
}

void SubmitCommand::updateScriptRow(const ScriptService &service, const Script &script, const QString &lastStatus)
{
    DataTable &scripts = m_stores.scriptsTable;
    // The script is looked up by parent and id together. Without a matching row nothing is changed
    // or saved.
    if (!scripts.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {service.id, script.id}))
        return;
    scripts.edit();
    scripts.setValue(QStringLiteral("event_last_status"), lastStatus);
    scripts.setValue(QStringLiteral("event_last_run"), m_clock.now());
    if (m_events) {
        // Each matching event overwrites the value, so with several of them the last in the list
        // decides.
        for (const ScheduledEvent *event : m_events->events())
            if (isEventOfScript(*event, service.id, script.id))
                scripts.setValue(QStringLiteral("event_next_run"), event->nextEvent());
    }
    scripts.post();
    m_stores.saveScripts();
}

// A state other than Browse means a row was begun but not posted. Calling this with nothing
// pending does nothing, so it can follow success and failure alike.
void SubmitCommand::discardPendingHistoryRow()
{
    if (m_stores.historyTable.state() != DataTable::State::Browse)
        m_stores.historyTable.cancel();
}

} // namespace qv

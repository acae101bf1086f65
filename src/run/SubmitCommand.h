#pragma once

#include "run/UploadFile.h"

#include <QObject>
#include <QString>

namespace qv {

class Clock;
class EventList;
class InputDataset;
class LogPage;
class Notifier;
class ReportParams;
class Stores;
class TDataObject;
class TQuorvalindex;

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

    // service: the parent of the selected script; script may be null when the
    // selection is not a script. Failures with input rows reach the caller as
    // qv::Error; those with a query result are logged and swallowed.
    Result btnSubmitClick(Sender sender, const TQuorvalindex *service, TDataObject *script);

    static bool isInputScript(const QString &venderName);

    // A script's data written as CSV, ready to be packed.
    struct Data
    {
        QString csvPath;
        qint64 count = 0;
        QString stamp;
        QString exeTimeUsage; // empty for input rows
    };
    // Packs and uploads a query result that was already written as CSV
    // (by the worker that holds the open result). Failures are logged and
    // swallowed, as for a query result.
    Result submitExported(Sender sender, const TQuorvalindex &service, TDataObject &script, const Data &data);

private:
    Result submitInput(Sender sender, const TQuorvalindex &service, TDataObject &script);
    Result submitQuery(Sender sender, const TQuorvalindex &service, TDataObject &script);
    void packAndUpload(Sender sender, const TQuorvalindex &service, TDataObject &script, const Data &data,
                       Result &result);
    void updateScriptRow(const TQuorvalindex &service, const TDataObject &script, const QString &lastStatus);
    QString currentHistoryStatus(const TQuorvalindex &service, const TDataObject &script);
    void discardPendingHistoryRow();

    Stores &m_stores;
    ReportParams &m_params;
    InputDataset &m_input;
    const EventList *m_events;
    const Clock &m_clock;
    LogPage &m_log;
    Notifier &m_notifier;
    QString m_appFolder;
    UploadOptions m_uploadOptions;
};

} // namespace qv

#include "run/ScriptRunner.h"

#include "catalog/ScriptDocument.h"
#include "catalog/ScriptKind.h"
#include "data/Records.h"
#include "run/ReportParams.h"
#include "run/ScriptQuery.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/LogPage.h"
#include "util/TextHelpers.h"

#include <QElapsedTimer>

namespace qv {

ScriptRunner::ScriptRunner(ReportParams &params, const Clock &clock, LogPage &log, Notifier &notifier,
                           PasswordDecoder decoder, QObject *parent)
    : QObject(parent), m_params(params), m_clock(clock), m_log(log), m_notifier(notifier), m_decoder(std::move(decoder))
{}

ScriptRunner::Outcome ScriptRunner::run(const ScriptService *service, Script *script, const QString &sql)
{
    if (m_params.paramValue(QStringLiteral("hoscode")).size() < 5) {
        Q_EMIT openSettingsRequested();
        return Outcome::NeedsSettings;
    }
    if (!script || !service)
        return Outcome::NoScript;

    ensureScriptQuery(*script, m_params);
    ScriptQuery &query = *script->query;
    ScriptConnection &connection = *script->connection;
    query.close();
    connection.disconnect();
    connection.applySettings(*service, m_decoder); // a bad port reaches the caller

    Outcome outcome = Outcome::Succeeded;
    try {
        // The check found no SQL for this database: the editor holds only a
        // placeholder, which must not reach the server.
        if (scriptKindOf(script->checkResult) == ScriptKind::InvalidDatabase)
            throw Error(
                QStringLiteral("The script \"%1\" has no SQL section for the connected database product \"%2\"; "
                               "it was not run.")
                    .arg(script->id, connection.providerName()),
                QStringLiteral("EDatabaseError"));
        connection.connect();
        query.setSQL(probeSql());
        query.execute();
        const QDateTime serverNow = query.value(0).toDateTime();
        if (!serverNow.isValid())
            throw Error(QStringLiteral("The server gave no date and time"), QStringLiteral("EDatabaseError"));
        const QString stamp = QLatin1Char('_') + serverNow.toString(QStringLiteral("yyyyMMddHHmmss"));

        query.setSQL(sql);
        QElapsedTimer ticks;
        ticks.start();
        m_log.addStamped(QStringLiteral(" กำลังประมวลผล ") + script->id);
        query.execute();
        const qint64 duration = ticks.elapsed();
        query.runStamp = stamp;
        query.durationMs = duration;
        m_log.addStamped(QStringLiteral(" ประมวลผลเสร็จสิ้น ใช้เวลาประมวลผล: ") + elapsedText(qint32(duration))
                         + QStringLiteral(" (H:M:S:MS)"));
        m_log.add(QString());
        const int count = query.recordCount();
        Q_EMIT resultShown(count, QString::number(count) + QStringLiteral(" record(s)."));
    } catch (const Error &e) {
        query.close();
        if (e.kind() == ErrorKind::Cancelled) {
            // Stopped by the user while the rows came in: not a failure of
            // the script, and the connection may be cut.
            connection.disconnect();
            script->log = m_log.lines();
            throw;
        }
        m_log.addException(e.typeName(), e.message());
        Q_EMIT runFailed();
        m_notifier.alert(QStringLiteral("Error:"), e.message(), 8);
        outcome = Outcome::Failed;
    }
    // Rows kept in the scratch file are read without the server: the
    // connection goes, so that results left open (a run of every script)
    // do not hold one each.
    if (!query.readsFromServer())
        connection.disconnect();
    script->log = m_log.lines();
    return outcome;
}

} // namespace qv

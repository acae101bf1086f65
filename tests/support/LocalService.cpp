/*
 * Runs the qv-localservice program as a child process and reads back what it recorded. start()
 * lets the system pick a port and waits until the program announces it; until then, and after
 * stop(), the port is 0 and url() gives no usable address. Requests and uploads come from log
 * files with one JSON object per line, read anew on each call.
 */
#include "support/LocalService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace qvtest {

LocalService::LocalService() = default;

// Runs before the members are destroyed, so the process is gone when the scratch folder is
// removed.
LocalService::~LocalService()
{
    stop();
}

QString LocalService::binaryPath()
{
    return QStringLiteral(QV_BINARY_DIR "/tools/localservice/qv-localservice");
}

QString LocalService::path(const QString &relativePath) const
{
    return relativePath.isEmpty() ? m_dir.path() : QDir(m_dir.path()).filePath(relativePath);
}

void LocalService::writeFile(const QString &relativePath, const QByteArray &content)
{
    const QString target = path(relativePath);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    // Comparing the written size also catches a partial write. The failure is recorded without
    // leaving the test.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << target.toStdString();
}

QString LocalService::start(const QStringList &arguments)
{
    if (!m_dir.isValid())
        return QStringLiteral("no scratch folder");
    if (!QFileInfo::exists(binaryPath()))
        return QStringLiteral("not built: ") + binaryPath();
    // Port 0 asks the system for a free port, so several services can run side by side. The last
    // option ends the program when its input pipe closes, so it does not outlive a test process
    // that died.
    QStringList args{QStringLiteral("--host"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--request-log"),
                     path(QStringLiteral("requests.jsonl")),
                     QStringLiteral("--upload-dir"),
                     uploadDir(),
                     QStringLiteral("--exit-on-stdin-eof")};
    args += arguments;
    // Keeps error output away from the port line; it is read separately when the start fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(binaryPath(), args);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("cannot start: ") + m_process.errorString();

    QByteArray output;
    // One limit of 10 seconds for the whole wait, not for each read, since the line may arrive in
    // pieces.
    const QDeadlineTimer deadline(10000);
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        output += m_process.readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT ")) {
        // The error output is collected before stop(), so that the returned text can say why no
        // port came.
        const QString err = QString::fromUtf8(m_process.readAllStandardError());
        stop();
        return QStringLiteral("no port announced: ") + QString::fromUtf8(line) + QLatin1Char(' ') + err;
    }
    // "PORT 40123" gives 40123 from position 5. Text that is no number gives 0, which is reported
    // as a bad line.
    m_port = line.mid(5).toInt();
    return m_port > 0 ? QString() : QStringLiteral("bad port line");
}

// May be called again or without a start: a process that is not running is left alone and the port
// is simply 0.
void LocalService::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_port = 0;
}

QString LocalService::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path;
}

QList<QJsonObject> LocalService::readLines(const QString &fileName) const
{
    QList<QJsonObject> lines;
    QFile file(fileName);
    // A log that does not exist yet counts as no entries, so a test can check for an empty list
    // before the first request.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

QList<QJsonObject> LocalService::requests() const
{
    return readLines(path(QStringLiteral("requests.jsonl")));
}

QList<QJsonObject> LocalService::uploads() const
{
    return readLines(QDir(uploadDir()).filePath(QStringLiteral("uploads.jsonl")));
}

QString LocalService::header(const QJsonObject &request, const QString &name)
{
    // The headers are pairs in a list, so repeated names are kept. The first match wins, and an
    // absent header gives the same empty text as one without a value; headerCount() tells them
    // apart.
    for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray nv = pair.toArray();
        if (nv.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return nv.at(1).toString();
    }
    return QString();
}

int LocalService::headerCount(const QJsonObject &request, const QString &name)
{
    int count = 0;
    for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray())
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    return count;
}

} // namespace qvtest

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qvtest {

// The project's local script service and upload collector (qv-localservice),
// started on a free loopback port for one test and stopped with it.
// Everything it reads and writes lives in a scratch folder of its own:
// fixtures written with writeFile(), the request log, the received uploads.
class LocalService
{
public:
    LocalService();
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    static QString binaryPath();

    // A file under the scratch folder, folders created as needed.
    void writeFile(const QString &relativePath, const QByteArray &content);
    QString path(const QString &relativePath = QString()) const;

    // Starts the program with these extra arguments (besides host, port,
    // request log, upload folder). Returns an empty text, or why it failed.
    QString start(const QStringList &arguments = {});
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    QString url(const QString &path = QString()) const;

    // The requests as received (method, target, path, headers as [name, value]
    // pairs), in arrival order.
    QList<QJsonObject> requests() const;
    // One entry per received multipart part (field, filename, headers, size,
    // sha256, stored).
    QList<QJsonObject> uploads() const;
    QString uploadDir() const { return path(QStringLiteral("uploads")); }

    // The value of a request header, matched without regard to case.
    static QString header(const QJsonObject &request, const QString &name);
    static int headerCount(const QJsonObject &request, const QString &name);

private:
    QList<QJsonObject> readLines(const QString &file) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace qvtest

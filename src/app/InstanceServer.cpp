#include "app/InstanceServer.h"

#include <QDir>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QTimer>

#include "platform/SingleInstance.h"

namespace qv {

namespace {

// Longest request line accepted: a command line, not a file.
constexpr qint64 MaxRequestBytes = 1 << 20;
constexpr int HeartbeatMs = 2000;

void sendLine(QLocalSocket *socket, const QJsonObject &message)
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return;
    socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    socket->flush();
}

// A write-only device whose every write goes to the client as one line
// under `member` ("out" or "err"). QTextStream hands it whole characters.
class ForwardDevice : public QIODevice
{
public:
    ForwardDevice(QLocalSocket *socket, QString member) : m_socket(socket), m_member(std::move(member))
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // A client that went away loses the text; the command goes on.
        sendLine(m_socket, QJsonObject{{m_member, QString::fromUtf8(data, size)}});
        return size;
    }

private:
    QPointer<QLocalSocket> m_socket;
    QString m_member;
};

} // namespace

InstanceServer::InstanceServer(QLocalServer *server, Runner runner, QObject *parent)
    : QObject(parent), m_server(server), m_runner(std::move(runner)), m_heartbeat(new QTimer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::accept);
    // While a command waits its turn or runs, the client hears that the
    // instance is alive; silence means it hangs.
    m_heartbeat->setInterval(HeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, &InstanceServer::sendHeartbeats);
    m_heartbeat->start();
}

InstanceServer::~InstanceServer() = default;

void InstanceServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!platform::peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        if (socket->canReadLine())
            readRequest(socket);
    }
}

void InstanceServer::readRequest(QLocalSocket *socket)
{
    if (socket->property("qv_requested").toBool())
        return; // one request a connection
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaxRequestBytes)
            socket->abort();
        return;
    }
    socket->setProperty("qv_requested", true);
    const QJsonObject request = QJsonDocument::fromJson(socket->readLine(MaxRequestBytes)).object();
    const QString op = request.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("activate")) {
        Q_EMIT activationRequested();
        sendLine(socket, QJsonObject{{QStringLiteral("exit"), 0}});
        socket->disconnectFromServer();
        return;
    }
    QStringList commandLine;
    for (const QJsonValue &v : request.value(QStringLiteral("args")).toArray())
        commandLine << v.toString();
    if (op != QLatin1String("run") || commandLine.isEmpty()) {
        sendLine(socket,
                 QJsonObject{{QStringLiteral("err"), QStringLiteral("quorvalindex: the request was not understood\n")},
                             {QStringLiteral("exit"), 2}});
        socket->disconnectFromServer();
        return;
    }
    m_queue.push_back({socket, commandLine, request.value(QStringLiteral("cwd")).toString()});
    m_waiting << QPointer<QLocalSocket>(socket);
    sendLine(socket, QJsonObject{{QStringLiteral("alive"), true}});
    // Never from inside the socket's signal: the command may run for long.
    QTimer::singleShot(0, this, &InstanceServer::runNext);
}

void InstanceServer::runNext()
{
    if (m_busy || m_queue.empty())
        return;
    const Request request = m_queue.front();
    m_queue.pop_front();
    m_waiting.removeAll(QPointer<QLocalSocket>());
    // A caller that gave up before its turn (Ctrl+C, or it found this
    // instance too slow to answer) no longer wants the command run.
    if (!request.socket || request.socket->state() != QLocalSocket::ConnectedState) {
        m_waiting.removeAll(request.socket);
        if (!m_queue.empty())
            QTimer::singleShot(0, this, &InstanceServer::runNext);
        return;
    }
    m_busy = true;
    int status = 1;
    {
        ForwardDevice outDevice(request.socket, QStringLiteral("out"));
        ForwardDevice errDevice(request.socket, QStringLiteral("err"));
        QTextStream out(&outDevice);
        QTextStream err(&errDevice);
        // Relative paths in the arguments are the caller's.
        const QString ownDir = QDir::currentPath();
        if (!request.workingDir.isEmpty())
            QDir::setCurrent(request.workingDir);
        Q_EMIT commandStarted(request.commandLine);
        try {
            status = m_runner(request.commandLine, out, err);
        } catch (const std::exception &e) {
            err << "quorvalindex: " << QString::fromLocal8Bit(e.what()) << Qt::endl;
        }
        out.flush();
        err.flush();
        QDir::setCurrent(ownDir);
    }
    sendLine(request.socket, QJsonObject{{QStringLiteral("exit"), status}});
    if (request.socket)
        request.socket->disconnectFromServer();
    m_waiting.removeAll(request.socket);
    m_waiting.removeAll(QPointer<QLocalSocket>());
    m_busy = false;
    Q_EMIT commandFinished(request.commandLine, status);
    if (!m_queue.empty())
        QTimer::singleShot(0, this, &InstanceServer::runNext);
}

void InstanceServer::sendHeartbeats()
{
    for (const QPointer<QLocalSocket> &socket : std::as_const(m_waiting))
        sendLine(socket, QJsonObject{{QStringLiteral("alive"), true}});
}

} // namespace qv

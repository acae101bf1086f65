/*
 * Talks to an instance already running on a directory, over a local socket named after that
 * directory. Both entry points connect, send one JSON object on a line of its own and read JSON
 * lines until one carries an exit key. No request is sent until the peer has proved to run as the
 * same user.
 */
#include "app/InstanceClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTextStream>

#include "platform/SingleInstance.h"

namespace qv::instanceclient {

namespace {

// Limits connecting and sending; waiting for replies has the longer silence limit.
constexpr int ConnectTimeoutMs = 5000;
constexpr int DefaultSilenceTimeoutMs = 120000;

// Connects to the instance on `appDir`; false when none listens there or
// the one that does is not this user's.
bool connectTo(QLocalSocket &socket, const QString &appDir)
{
    socket.connectToServer(SingleInstance::channelNameFor(appDir));
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    if (!platform::peerIsSameUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    return true;
}

bool send(QLocalSocket &socket, const QJsonObject &request)
{
    // The line feed ends the message. Compact JSON holds none itself, since those inside strings
    // are escaped.
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // The wait can also return false when nothing is left to write, so an empty buffer counts as
    // sent.
    return socket.waitForBytesWritten(ConnectTimeoutMs) || socket.bytesToWrite() == 0;
}

// The next line from the instance; nullopt when it closed the channel or
// said nothing for `silenceMs`.
std::optional<QJsonObject> nextLine(QLocalSocket &socket, int silenceMs, bool &timedOut)
{
    timedOut = false;
    // The limit is for one line, not the whole command: each call starts it anew, so a command
    // that keeps reporting may run longer.
    const QDeadlineTimer deadline(silenceMs);
    // What arrived before the instance closed the channel is still read.
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState)
            return std::nullopt;
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            timedOut = true;
            return std::nullopt;
        }
        socket.waitForReadyRead(int(left));
    }
    // A line that is not a JSON object gives an empty one, which the callers' loops pass over.
    return QJsonDocument::fromJson(socket.readLine()).object();
}

} // namespace

int silenceTimeoutMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QUORVALINDEX_HANDOVER_TIMEOUT", &ok);
    // Unset, non-numeric, zero and negative values fall back to the default; 30 gives 30000 ms.
    return ok && seconds > 0 ? seconds * 1000 : DefaultSilenceTimeoutMs;
}

bool activate(const QString &appDir)
{
    QLocalSocket socket;
    if (!connectTo(socket, appDir) || !send(socket, QJsonObject{{QStringLiteral("op"), QStringLiteral("activate")}}))
        return false;
    bool timedOut = false;
    while (const std::optional<QJsonObject> line = nextLine(socket, silenceTimeoutMs(), timedOut)) {
        if (line->contains(QStringLiteral("exit")))
            return true;
    }
    return false;
}

// nullopt means that connecting or sending failed. After a successful send the result is a number,
// even on silence or a closed channel, because the command may already have started there.
std::optional<int> handOver(const QString &appDir, const QStringList &commandLine, QTextStream &out, QTextStream &err)
{
    QLocalSocket socket;
    if (!connectTo(socket, appDir))
        return std::nullopt;
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("run")},
                              {QStringLiteral("args"), QJsonArray::fromStringList(commandLine)},
                              {QStringLiteral("cwd"), QDir::currentPath()}};
    if (!send(socket, request))
        return std::nullopt;
    const int silenceMs = silenceTimeoutMs();
    bool timedOut = false;
    while (const std::optional<QJsonObject> line = nextLine(socket, silenceMs, timedOut)) {
        if (line->contains(QStringLiteral("out")))
            out << line->value(QStringLiteral("out")).toString() << Qt::flush;
        if (line->contains(QStringLiteral("err")))
            err << line->value(QStringLiteral("err")).toString() << Qt::flush;
        // Tested last, so text in the same line is printed first; an exit value that is not a
        // number gives 1.
        if (line->contains(QStringLiteral("exit")))
            return line->value(QStringLiteral("exit")).toInt(1);
    }
    if (timedOut)
        err << "quorvalindex: the Quorvalindex process running on " << QDir::toNativeSeparators(appDir)
            << " did not answer for " << silenceMs / 1000
            << " s; it may be hung (the command may still run there; see its log)" << Qt::endl;
    else
        err << "quorvalindex: the Quorvalindex process running on " << QDir::toNativeSeparators(appDir)
            << " closed the connection before the command ended" << Qt::endl;
    return 1;
}

} // namespace qv::instanceclient

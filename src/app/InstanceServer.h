#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QTextStream;
class QTimer;

namespace qv {

// The running instance's end of the local channel (see InstanceClient for
// the lines exchanged). Commands handed over run one at a time on the
// instance's own thread, in the order they arrived, each with its own
// output streams that go back to the process that sent it.
class InstanceServer : public QObject
{
    Q_OBJECT
public:
    // Runs a command line (command name first) with the given streams and
    // returns its exit status; it reports its own failures on `err`.
    using Runner = std::function<int(const QStringList &commandLine, QTextStream &out, QTextStream &err)>;

    // `server` listens already and stays the caller's.
    InstanceServer(QLocalServer *server, Runner runner, QObject *parent = nullptr);
    ~InstanceServer() override;

    // Whether a handed-over command runs now.
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    // A second start of the program asks this one to show its window.
    void activationRequested();
    // A command handed over is about to run / has ended with `status`.
    void commandStarted(const QStringList &commandLine);
    void commandFinished(const QStringList &commandLine, int status);

private:
    struct Request
    {
        QPointer<QLocalSocket> socket;
        QStringList commandLine;
        QString workingDir;
    };
    void accept();
    void readRequest(QLocalSocket *socket);
    void runNext();
    void sendHeartbeats();

    QLocalServer *m_server;
    Runner m_runner;
    std::deque<Request> m_queue;
    QList<QPointer<QLocalSocket>> m_waiting; // sockets with a command queued or running
    QTimer *m_heartbeat;
    bool m_busy = false;
};

} // namespace qv

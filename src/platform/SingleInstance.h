#pragma once

#include <QString>
#include <memory>

#include "platform/FolderLock.h"

class QLocalServer;

namespace qv {

// One running instance per application folder. The instance that holds the
// folder lock also listens on a local channel named after the folder, where
// a second start asks it to show its window and the command line hands it
// the commands that write. The channel follows the folder, not the user or
// the program file: two copies in two folders are independent, and so are
// two folders of one copy (--home).
class SingleInstance
{
public:
    enum class Result {
        Primary,    // this process holds the folder; server() listens
        Running,    // another live process holds it: talk to it on channelName()
        Unwritable, // the lock file cannot be made: see lock().failureReason()
    };

    explicit SingleInstance(const QString &appDir);
    ~SingleInstance();

    // Takes the folder and, with `listen`, opens the channel. A lock left by
    // a process that died is taken over, and so is its channel. The channel
    // failing to open does not lose the folder: the instance then runs
    // without hand-over, and listenError() says why.
    Result acquire(bool listen = true);
    // The listening channel; null unless acquire() listened.
    QLocalServer *server() const { return m_server.get(); }
    QString listenError() const { return m_listenError; }
    FolderLock &lock() { return m_lock; }
    QString channelName() const { return m_channel; }

    // The channel's full name for a folder: a socket in the user's runtime
    // folder (Linux) or a named pipe (Windows), from a digest of the folder's
    // canonical path.
    static QString channelNameFor(const QString &appDir);

private:
    FolderLock m_lock;
    QString m_channel;
    std::unique_ptr<QLocalServer> m_server;
    QString m_listenError;
};

namespace platform {

// Whether the process at the other end of a connected local channel runs as
// the user of this process. Both ends check it: the instance obeys nobody
// else, and a client sends its arguments to nobody else.
bool peerIsSameUser(qintptr socketDescriptor);

// Where the system has its own single-instance mechanism for windows
// (Windows: a shared block named after the executable holding the window of
// the running instance), registers `window` or activates the running
// instance's window; true when the caller must end. Where there is none
// (Linux), false: the local channel does the activation.
bool activateRunningWindow(quintptr window, int maxInstances);

} // namespace platform
} // namespace qv

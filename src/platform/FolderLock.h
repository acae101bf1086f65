#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace qv {

// A lock on the application folder: two processes on one folder would
// overwrite each other's stores, so the second one must refuse to start.
// The single-instance guard of the desktop program builds on it.
class FolderLock
{
public:
    enum class Result {
        Locked,      // this process holds the folder now
        HeldByOther, // another live process holds it
        Unwritable,  // the lock file cannot be made: see failureReason()
    };

    // The process named in a lock file; empty values where it does not say.
    struct Owner
    {
        qint64 pid = 0;
        QString host;
        QString app;
    };

    explicit FolderLock(const QString &appDir);
    ~FolderLock();

    // Takes the folder unless another live process holds it; a lock left by
    // a process that died is taken over.
    Result lock();
    // lock() == Result::Locked.
    bool tryLock();
    bool isLocked() const;
    // The process holding the lock, as its lock file says.
    Owner owner() const;
    // Pid of the process holding the lock, 0 when unknown.
    qint64 ownerPid() const { return owner().pid; }
    // After Result::Unwritable: the system's reason.
    QString failureReason() const { return m_failureReason; }
    QString folder() const { return m_folder; }
    QString lockFilePath() const { return m_path; }

private:
    QString m_folder;
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QString m_failureReason;
};

} // namespace qv

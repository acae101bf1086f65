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
    explicit FolderLock(const QString &appDir);
    ~FolderLock();

    // False when another live process holds the folder; a lock left by a
    // process that died is taken over.
    bool tryLock();
    bool isLocked() const;
    // Pid of the process holding the lock, 0 when unknown.
    qint64 ownerPid() const;
    QString lockFilePath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace qv

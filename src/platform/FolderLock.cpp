#include "platform/FolderLock.h"

#include <QDir>

namespace qv {

FolderLock::FolderLock(const QString &appDir)
    : m_path(QDir(appDir).filePath(QStringLiteral("quorvalindex.lock"))),
      m_lock(std::make_unique<QLockFile>(m_path))
{
    m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale
}

FolderLock::~FolderLock() = default;

bool FolderLock::tryLock()
{
    return m_lock->tryLock(0);
}

bool FolderLock::isLocked() const { return m_lock->isLocked(); }

qint64 FolderLock::ownerPid() const
{
    qint64 pid = 0;
    QString host, app;
    if (m_lock->getLockInfo(&pid, &host, &app))
        return pid;
    return 0;
}

} // namespace qv

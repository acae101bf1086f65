#include "platform/FolderLock.h"

#include <QDir>
#include <QTemporaryFile>

namespace qv {

namespace {

// Why no file can be made in the folder, in the system's words; empty when
// one can.
QString writeFailure(const QString &folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quorvalindex-probe-XXXXXX")));
    if (probe.open())
        return QString();
    return probe.errorString();
}

} // namespace

FolderLock::FolderLock(const QString &appDir)
    : m_folder(QDir(appDir).absolutePath()),
      m_path(QDir(appDir).filePath(QStringLiteral("quorvalindex.lock"))),
      m_lock(std::make_unique<QLockFile>(m_path))
{
    m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale
}

FolderLock::~FolderLock() = default;

FolderLock::Result FolderLock::lock()
{
    m_failureReason.clear();
    if (m_lock->tryLock(0))
        return Result::Locked;
    const QString reason = writeFailure(m_folder);
    // A lock file that is there and was not taken over belongs to a live
    // process, unless the folder cannot be written at all: then a stale one
    // could not be removed either, and that is what the user must fix.
    if (m_lock->error() == QLockFile::LockFailedError && reason.isEmpty())
        return Result::HeldByOther;
    m_failureReason = !reason.isEmpty() ? reason
        : m_lock->error() == QLockFile::PermissionError
        ? QStringLiteral("permission denied")
        : QStringLiteral("the lock file %1 could not be created").arg(QDir::toNativeSeparators(m_path));
    return Result::Unwritable;
}

bool FolderLock::tryLock()
{
    return lock() == Result::Locked;
}

bool FolderLock::isLocked() const
{
    return m_lock->isLocked();
}

FolderLock::Owner FolderLock::owner() const
{
    Owner o;
    if (!m_lock->getLockInfo(&o.pid, &o.host, &o.app))
        return Owner();
    return o;
}

} // namespace qv

#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>

namespace qv {

SingleInstance::SingleInstance(const QString &appDir) : m_lock(appDir), m_channel(channelNameFor(appDir)) {}

SingleInstance::~SingleInstance()
{
    // The channel goes before the lock: a successor that takes the folder
    // finds no socket of ours to remove.
    m_server.reset();
}

QString SingleInstance::channelNameFor(const QString &appDir)
{
    QString canonical = QFileInfo(appDir).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir(appDir).absolutePath();
#ifdef Q_OS_WIN
    canonical = canonical.toLower(); // one folder, however it is spelled
#endif
    const QByteArray digest = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    const QString name = QStringLiteral("quorvalindex-") + QString::fromLatin1(digest);
#ifdef Q_OS_WIN
    return name;
#else
    // The user's runtime folder is private to the user; without one, the
    // socket goes to the temporary folder and the peer check guards it.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir() || !QFileInfo(runtime).isWritable())
        return name;
    return QDir(runtime).filePath(name + QStringLiteral(".sock"));
#endif
}

SingleInstance::Result SingleInstance::acquire(bool listen)
{
    switch (m_lock.lock()) {
    case FolderLock::Result::HeldByOther: return Result::Running;
    case FolderLock::Result::Unwritable: return Result::Unwritable;
    case FolderLock::Result::Locked: break;
    }
    if (!listen)
        return Result::Primary;
    // Holding the lock, any socket of that name is a dead instance's.
    QLocalServer::removeServer(m_channel);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_channel)) {
        m_listenError = m_server->errorString();
        m_server.reset();
    }
    return Result::Primary;
}

} // namespace qv

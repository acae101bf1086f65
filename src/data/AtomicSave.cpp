#include "data/AtomicSave.h"

#include "util/Error.h"

#include <QDir>
#include <QSaveFile>

namespace qv {

namespace {
std::function<void(const QString &)> &beforeRenameHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

void setBeforeRenameHookForTests(std::function<void(const QString &path)> hook)
{
    beforeRenameHook() = std::move(hook);
}

void saveFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString shown = QDir::toNativeSeparators(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Cannot create file %1: %2").arg(shown, file.errorString()),
                    QStringLiteral("EFCreateError"));
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Error(QStringLiteral("Cannot write file %1: %2").arg(shown, file.errorString()),
                    QStringLiteral("EWriteError"));
    if (beforeRenameHook())
        beforeRenameHook()(path); // QSaveFile drops the temporary file if this throws
    if (!file.commit())
        throw Error(QStringLiteral("Cannot write file %1: %2").arg(shown, file.errorString()),
                    QStringLiteral("EWriteError"));
}

} // namespace qv

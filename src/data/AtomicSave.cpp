#include "data/AtomicSave.h"

#include "platform/Platform.h"
#include "util/Error.h"

#include <QDir>
#include <QSaveFile>

#include <optional>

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

namespace {

Error createError(const QString &shown, const QSaveFile &file)
{
    return Error(QStringLiteral("Cannot create file %1: %2").arg(shown, file.errorString()),
                 QStringLiteral("EFCreateError"));
}

Error writeError(const QString &shown, const QSaveFile &file)
{
    return Error(QStringLiteral("Cannot write file %1: %2").arg(shown, file.errorString()),
                 QStringLiteral("EWriteError"));
}

} // namespace

void saveFileAtomically(const QString &path, const std::function<void(const ByteSink &sink)> &produce)
{
    // Writeback is asked for in steps of this size: small enough that the
    // disk is busy while the rest is made, large enough to cost few calls.
    constexpr qint64 WritebackStep = 1024 * 1024;
    const QString shown = QDir::toNativeSeparators(path);
    std::optional<QSaveFile> file;
    auto open = [&] {
        file.emplace(path);
        if (!file->open(QIODevice::WriteOnly))
            throw createError(shown, *file);
    };
    qint64 written = 0;
    qint64 handedOver = 0; // bytes already given to the writeback
    produce([&](const char *data, qsizetype size) {
        if (!file)
            open();
        // Flushed each time, so that the writeback finds the bytes in the file.
        if (file->write(data, size) != size || !file->flush())
            throw writeError(shown, *file);
        written += size;
        if (written - handedOver >= WritebackStep) {
            platform::startWriteback(file->handle(), handedOver, written - handedOver);
            handedOver = written;
        }
    });
    if (!file)
        open();
    if (beforeRenameHook())
        beforeRenameHook()(path); // QSaveFile drops the temporary file if this throws
    // The old file is let go of after the rename, away from this thread.
    struct HeldFile
    {
        int handle;
        ~HeldFile() { platform::releaseReplacedFile(handle); }
    } replaced{platform::holdReplacedFile(path)};
    // The commit still forces the whole file to disk before the rename.
    if (!file->commit())
        throw writeError(shown, *file);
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

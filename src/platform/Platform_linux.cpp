#include "platform/Platform.h"

#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::platform {

namespace {

int g_signalPipe[2] = {-1, -1};

void writeSignal(int sig)
{
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Only async-signal-safe work here: hand the signal to the event loop.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}

} // namespace

void onTerminationRequest(QObject *context, std::function<void(int)> handler)
{
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)]() {
        unsigned char byte = 0;
        if (::read(g_signalPipe[1], &byte, 1) == 1)
            handler(byte);
    });
    struct sigaction sa = {};
    sa.sa_handler = writeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

QString autoStartEntryPath(const QString &)
{
    // One entry per user: the file name is fixed, whichever copy of the
    // program wrote it.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return {};
        config = home + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/quorvalindex.desktop");
}

bool autoStartEnabled(const QString &exePath)
{
    const QString path = autoStartEntryPath(exePath);
    return !path.isEmpty() && QFile::exists(path);
}

bool setAutoStart(const QString &exePath, const QStringList &arguments, bool remove)
{
    const QString path = autoStartEntryPath(exePath);
    if (path.isEmpty())
        return false;
    if (remove)
        return !QFile::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(autoStartDesktopEntry(QStringList{exePath} + arguments));
    return file.commit();
}

bool replaceFile(const QString &newFile, const QString &target)
{
    // rename() swaps the directory entry: a running program keeps its open
    // file and the next start gets the new one.
    return ::rename(QFile::encodeName(newFile).constData(), QFile::encodeName(target).constData()) == 0;
}

std::optional<qint64> idleSeconds()
{
    return std::nullopt;
}

void *loadedLibrarySymbol(const char *library, const char *symbol)
{
    // The handle is kept open on purpose: it pins the library, so the
    // address stays valid for the rest of the process.
    void *lib = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return lib ? ::dlsym(lib, symbol) : nullptr;
}

} // namespace qv::platform

#include "platform/Platform.h"

#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QThreadPool>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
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

void startWriteback(int fileHandle, qint64 offset, qint64 length)
{
    // Errors do not matter: the caller's fsync still writes whatever is left.
    if (fileHandle >= 0 && length > 0)
        ::sync_file_range(fileHandle, offset, length, SYNC_FILE_RANGE_WRITE);
}

int holdReplacedFile(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

void releaseReplacedFile(int handle)
{
    if (handle < 0)
        return;
    // The last close of a replaced file frees its blocks, in the thread that
    // closes it.
    QThreadPool::globalInstance()->start([handle] { ::close(handle); });
}

bool replaceFile(const QString &newFile, const QString &target)
{
    // rename() swaps the directory entry: a running program keeps its open
    // file and the next start gets the new one.
    return ::rename(QFile::encodeName(newFile).constData(), QFile::encodeName(target).constData()) == 0;
}

namespace {

// The X11 screen-saver extension, reached through dlopen: the core and the
// command line must load and run on machines without any X libraries, and
// a headless run never opens a display.
struct ScreenSaverInfo // XScreenSaverInfo
{
    unsigned long window;
    int state;
    int kind;
    unsigned long tilOrSince;
    unsigned long idle; // milliseconds since the last input
    unsigned long eventMask;
};

struct X11Idle
{
    using OpenDisplay = void *(*)(const char *);
    using DefaultRootWindow = unsigned long (*)(void *);
    using AllocInfo = ScreenSaverInfo *(*)();
    using QueryInfo = int (*)(void *, unsigned long, ScreenSaverInfo *);

    void *display = nullptr;
    QByteArray displayName;
    DefaultRootWindow rootWindow = nullptr;
    QueryInfo queryInfo = nullptr;
    ScreenSaverInfo *info = nullptr;

    // Opens the display named by DISPLAY once, and again when DISPLAY
    // changes; a failure is not remembered, so a display that comes up later
    // is found on the next call.
    bool ready(const QByteArray &name)
    {
        if (display && name == displayName)
            return true;
        void *x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        void *xss = x11 ? ::dlopen("libXss.so.1", RTLD_LAZY | RTLD_LOCAL) : nullptr;
        if (!xss)
            return false;
        auto open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
        rootWindow = reinterpret_cast<DefaultRootWindow>(::dlsym(x11, "XDefaultRootWindow"));
        auto alloc = reinterpret_cast<AllocInfo>(::dlsym(xss, "XScreenSaverAllocInfo"));
        queryInfo = reinterpret_cast<QueryInfo>(::dlsym(xss, "XScreenSaverQueryInfo"));
        if (!open || !rootWindow || !alloc || !queryInfo)
            return false;
        // The old connection is left open on purpose: closing it would need
        // XCloseDisplay for a display that may already be gone.
        display = open(name.constData());
        if (!display)
            return false;
        displayName = name;
        if (!info)
            info = alloc();
        return info != nullptr;
    }
};

} // namespace

std::optional<qint64> idleSeconds()
{
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return std::nullopt;
    static X11Idle x11;
    if (!x11.ready(name) || !x11.queryInfo(x11.display, x11.rootWindow(x11.display), x11.info))
        return std::nullopt;
    return static_cast<qint64>(x11.info->idle / 1000);
}

void *loadedLibrarySymbol(const char *library, const char *symbol)
{
    // The handle is kept open on purpose: it pins the library, so the
    // address stays valid for the rest of the process.
    void *lib = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return lib ? ::dlsym(lib, symbol) : nullptr;
}

} // namespace qv::platform

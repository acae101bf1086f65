#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

namespace qv::platform {

namespace {

QPointer<QObject> g_context;
std::function<void(int)> g_handler;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (!g_context)
        return FALSE;
    const int signal = static_cast<int>(type);
    // Runs on a thread of the system's: hand the event to the main loop.
    QMetaObject::invokeMethod(
        g_context.data(),
        [signal] {
            if (g_handler)
                g_handler(signal);
        },
        Qt::QueuedConnection);
    // Closing, logoff and shutdown end the process when this returns: give
    // the main loop a moment to save.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::Sleep(4000);
    return TRUE;
}

// The user's Startup folder as Explorer names it:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders, value Startup.
QString startupFolder()
{
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                       L"Startup", RRF_RT_REG_SZ, nullptr, buffer, &size)
        != ERROR_SUCCESS)
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer));
}

// Quotes one argument the way CommandLineToArgvW reads it back.
QString quoteWindowsArgument(const QString &arg)
{
    if (!arg.isEmpty() && !arg.contains(QLatin1Char(' ')) && !arg.contains(QLatin1Char('\t'))
        && !arg.contains(QLatin1Char('"')))
        return arg;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    return out + QLatin1Char('"');
}

} // namespace

void onTerminationRequest(QObject *context, std::function<void(int)> handler)
{
    g_context = context;
    g_handler = std::move(handler);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

QString autoStartEntryPath(const QString &exePath)
{
    const QString folder = startupFolder();
    if (folder.isEmpty())
        return {};
    // Named after the executable: App.exe gives App.lnk.
    return folder + QLatin1Char('/') + QFileInfo(exePath).completeBaseName() + QStringLiteral(".lnk");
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

    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool uninit = SUCCEEDED(init);
    bool saved = false;
    IShellLinkW *link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void **>(&link)))) {
        QStringList quoted;
        for (const QString &arg : arguments)
            quoted << quoteWindowsArgument(arg);
        const std::wstring target = QDir::toNativeSeparators(exePath).toStdWString();
        const std::wstring args = quoted.join(QLatin1Char(' ')).toStdWString();
        IPersistFile *file = nullptr;
        if (SUCCEEDED(link->SetPath(target.c_str())) && SUCCEEDED(link->SetArguments(args.c_str()))
            && SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
            const std::wstring lnk = QDir::toNativeSeparators(path).toStdWString();
            // FALSE: saved as a copy, not made the object's current file.
            saved = SUCCEEDED(file->Save(lnk.c_str(), FALSE));
            file->Release();
        }
        link->Release();
    }
    if (uninit)
        ::CoUninitialize();
    return saved;
}

void startWriteback(int, qint64, qint64)
{
    // No such request on Windows; the commit's flush writes it all.
}

int holdReplacedFile(const QString &)
{
    return -1; // a file held open cannot be replaced here
}

void releaseReplacedFile(int) {}

bool replaceFile(const QString &newFile, const QString &target)
{
    const std::wstring from = QDir::toNativeSeparators(newFile).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // A running executable cannot be overwritten but can be renamed: move it
    // aside (its .old copy goes at the next replacement) and put the new one
    // in its place.
    const std::wstring aside = to + L".old";
    ::DeleteFileW(aside.c_str());
    if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        return false;
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    ::MoveFileExW(aside.c_str(), to.c_str(), 0); // put the old one back
    return false;
}

std::optional<qint64> idleSeconds()
{
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!::GetLastInputInfo(&info))
        return std::nullopt;
    // Both are 32-bit tick counts: the unsigned difference stays right
    // across the wrap after 49.7 days.
    const DWORD idleMs = ::GetTickCount() - info.dwTime;
    return static_cast<qint64>(idleMs / 1000);
}

void *loadedLibrarySymbol(const char *library, const char *symbol)
{
    // GetModuleHandle takes no reference and never loads: the library stays
    // as long as the Qt plugin that brought it in.
    HMODULE lib = ::GetModuleHandleA(library);
    return lib ? reinterpret_cast<void *>(::GetProcAddress(lib, symbol)) : nullptr;
}

} // namespace qv::platform

/*
 * Registers the process in a named shared-memory record or, when the record already counts enough
 * instances, brings the registered window forward and tells the caller to end.
 * activateRunningInstance fills g_guard with the handle and the view, and releaseRunningInstance
 * uses them at shutdown to undo the registration. Windows drops the named block once its last
 * handle and view are gone, so the next start then begins a new count.
 */
#include "platform/SingleInstance_win.h"

#include <system_error>
#include <vector>

namespace qv::platform::win {

namespace {

// Per-process state of the guard.
struct GuardState
{
    std::wstring name;
    HANDLE block = nullptr;
    InstanceRecord *view = nullptr;
    // Cleared on the paths that return true, so that the release does not subtract an instance
    // that was never added.
    bool countedThisInstance = true;
};

GuardState g_guard;

[[noreturn]] void throwLastError(const char *what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

InstanceRecord *mapRecord(HANDLE block)
{
    return static_cast<InstanceRecord *>(::MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(InstanceRecord)));
}

std::wstring runningExecutable()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            throwLastError("GetModuleFileNameW");
        // A result equal to the buffer size means the path was cut off; one that fits is shorter,
        // as the terminating null is not counted.
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2); // long paths (\\?\...) are truncated otherwise
    }
}

} // namespace

std::wstring sharedBlockName(const std::wstring &exePath)
{
    std::wstring name;
    name.reserve(exePath.size());
    // Windows reads a backslash in an object name as a namespace separator, so a path cannot serve
    // as it is.
    for (wchar_t c : exePath)
        if (c != L'\\')
            name += c;
    return name;
}

bool activateRunningInstance(HWND window, int maxInstances)
{
    return activateRunningInstance(runningExecutable(), window, maxInstances);
}

bool activateRunningInstance(const std::wstring &exePath, HWND window, int maxInstances)
{
    g_guard.name = sharedBlockName(exePath);
    const std::uint32_t handle32 = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));

    // Paging-file backed, read/write, 8 bytes; create-or-open is what keeps
    // two instances started at the same moment apart.
    HANDLE created = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(InstanceRecord),
                                          g_guard.name.c_str());
    if (!created)
        throwLastError("CreateFileMappingW");
    // Creating succeeds for an existing block too. The last error alone tells the cases apart, so
    // no other call may come in between.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        g_guard.block = created;
        g_guard.view = mapRecord(created);
        if (!g_guard.view)
            throwLastError("MapViewOfFile");
        g_guard.view->windowHandle = handle32;
        g_guard.view->instanceCount = 1;
        return false;
    }
    ::CloseHandle(created);

    g_guard.block = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, g_guard.name.c_str());
    if (!g_guard.block) {
        // Ends quietly, as if another instance were running; it never counted.
        g_guard.countedThisInstance = false;
        return true;
    }
    g_guard.view = mapRecord(g_guard.block);
    if (!g_guard.view)
        throwLastError("MapViewOfFile");
    // With maxInstances 1 and a count of 1 the test fails and the running window is shown; with 2,
    // this instance registers and the count becomes 2.
    if (maxInstances > g_guard.view->instanceCount) {
        g_guard.view->windowHandle = handle32;
        g_guard.view->instanceCount += 1;
        return false;
    }

    g_guard.countedThisInstance = false;
    HWND running = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(g_guard.view->windowHandle));
    // Restoring is kept for a minimized window, since it would also shrink a maximized one.
    if (::IsIconic(running))
        ::ShowWindow(running, SW_RESTORE);
    ::ShowWindow(running, SW_SHOW);
    ::SetForegroundWindow(running);
    return true;
}

void releaseRunningInstance()
{
    if (g_guard.countedThisInstance && g_guard.view)
        g_guard.view->instanceCount -= 1;
    if (g_guard.view)
        ::UnmapViewOfFile(g_guard.view);
    if (g_guard.block)
        ::CloseHandle(g_guard.block);
    // Empty state makes a second release do nothing.
    g_guard = GuardState{};
}

} // namespace qv::platform::win

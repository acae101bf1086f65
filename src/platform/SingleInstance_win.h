#pragma once

// One running instance per executable file on Windows: a block of shared
// memory named after the executable's full path (backslashes removed) holds
// the window of the instance that registered last and the number of
// registered instances. Plain Win32, no Qt: it runs before the application
// object exists.

#include <cstdint>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qv::platform::win {

// The record in the shared block, exactly 8 bytes.
struct InstanceRecord
{
    std::uint32_t windowHandle; // 32-bit form of the HWND (window handles fit in 32 bits)
    std::int32_t instanceCount;
};
static_assert(sizeof(InstanceRecord) == 8, "the shared record is 8 bytes");

// "C:\Tools\App\App.exe" → "C:ToolsAppApp.exe".
std::wstring sharedBlockName(const std::wstring &exePath);

// Registers this instance, or hands over to the running one. Returns true
// when the caller must end at once (the limit is reached: the running
// instance's window was restored, shown and brought to the front; or the
// existing block could not be opened). Throws std::system_error with the
// system's error when the block cannot be created.
bool activateRunningInstance(HWND window, int maxInstances);
// The same for a given executable path (what the tests of a copy use).
bool activateRunningInstance(const std::wstring &exePath, HWND window, int maxInstances);

// The shutdown step: unregisters a counted instance and lets go of the block.
void releaseRunningInstance();

} // namespace qv::platform::win

#include "platform/SingleInstance.h"
#include "platform/SingleInstance_win.h"

namespace qv::platform {

bool peerIsSameUser(qintptr)
{
    // The pipe is created for this user only (UserAccessOption): nobody else
    // can open it.
    return true;
}

bool activateRunningWindow(quintptr window, int maxInstances)
{
    return win::activateRunningInstance(reinterpret_cast<HWND>(window), maxInstances);
}

} // namespace qv::platform

/*
 * Asks the kernel which user runs the other end of a connected local socket; a failed query counts
 * as a different user.
 */
#include "platform/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

namespace qv::platform {

bool peerIsSameUser(qintptr socketDescriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
}

bool activateRunningWindow(quintptr, int)
{
    return false;
}

} // namespace qv::platform

// A manual check of the single-instance guard on Windows (no Windows runner
// here). Start it twice from the same folder:
//   single_instance_check.exe --hold     prints "registered", waits for Enter
//   single_instance_check.exe            prints "refused" and exits with 0
// A copy in another folder prints "registered": its block has another name.
// After the first one ends, a new start prints "registered" again.

#include "platform/SingleInstance_win.h"

#include <cstdio>
#include <cstring>
#include <system_error>

int main(int argc, char **argv)
{
    const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
    HWND window = ::GetConsoleWindow();
    try {
        if (qv::platform::win::activateRunningInstance(window, 1)) {
            std::puts("refused");
            return 0;
        }
    } catch (const std::system_error &e) {
        std::printf("error: %s\n", e.what());
        return 1;
    }
    std::puts("registered");
    if (hold)
        std::getchar();
    qv::platform::win::releaseRunningInstance();
    return 0;
}

#include "Platform/DesktopSystem.h"

#include <thread>

void DesktopSystem::pause(std::chrono::milliseconds duration)
{
    // The request runs on its own thread; the main thread's loop is not held up by this wait.
    std::this_thread::sleep_for(duration);
}

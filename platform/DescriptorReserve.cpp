#include "platform/DescriptorReserve.h"

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_reserveLock;
int g_reserve = -1;

void HoldLocked()
{
    if (g_reserve < 0) {
        g_reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
}

} // namespace

void HoldDescriptorReserve()
{
    std::lock_guard<std::mutex> guard(g_reserveLock);
    HoldLocked();
}

bool RefuseWaitingConnection(int listener)
{
    std::lock_guard<std::mutex> guard(g_reserveLock);
    pollfd waiting{listener, POLLIN, 0};
    if (g_reserve < 0 || poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) {
        HoldLocked();
        return false;
    }
    close(g_reserve);
    g_reserve = -1;
    const int refused = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (refused >= 0) {
        close(refused);
    }
    HoldLocked();
    return refused >= 0;
}

} // namespace platform

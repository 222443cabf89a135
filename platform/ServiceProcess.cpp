#include "platform/ServiceProcess.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace {

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void BlockStopSignals()
{
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal(int timeoutMs)
{
    if (timeoutMs > 1000)
        timeoutMs = 1000;
    if (timeoutMs < 0)
        timeoutMs = 0;
    sigset_t set = StopSignals();
    timespec wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    int sig = sigtimedwait(&set, nullptr, &wait);
    return sig > 0 ? sig : 0;
}

int NotifySupervisor(const std::string& state)
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path)
        return 0;
    size_t length = std::strlen(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (length >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path, length);
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0'; // abstract socket
    const UniqueDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -1;
    socklen_t addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent = ::sendto(fd.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&addr), addrLength);
    return sent == static_cast<ssize_t>(state.size()) ? 1 : -1;
}

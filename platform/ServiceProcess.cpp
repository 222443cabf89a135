/*
 * Takes stop signals as return values instead of through handlers, and reports state to the
 * supervisor over a datagram socket. BlockStopSignals must run first: a signal that is not blocked
 * would take its default action and never reach the wait.
 */
#include "platform/ServiceProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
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

int WaitForStopSignalOr(int handle)
{
    // The stop signals are blocked in every thread, so they wait here as pending signals.
    const sigset_t set = StopSignals();
    const UniqueDescriptor signals(signalfd(-1, &set, SFD_CLOEXEC));
    pollfd waits[2] = {{signals.Get(), POLLIN, 0}, {handle, POLLIN, 0}};
    for (;;) {
        // Without a signalfd, or after a failed poll, sigtimedwait takes a pending signal
        // directly; its one-second limit keeps the caller looking at its handle.
        if (!signals || poll(waits, 2, -1) < 0) {
            if (signals && errno == EINTR)
                continue;
            const timespec second{1, 0};
            const int sig = sigtimedwait(&set, nullptr, &second);
            return sig > 0 ? sig : 0;
        }
        // Signals are looked at first, so a stop wins when both are ready.
        if ((waits[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                return static_cast<int>(info.ssi_signo);
        }
        // Errors and hang-ups on the handle count too.
        if (waits[1].revents != 0)
            return 0;
    }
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
    // The length leaves out the terminating zero, which would become part of an abstract name:
    // "@ab" gives the path offset plus 3.
    socklen_t addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent = ::sendto(fd.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&addr), addrLength);
    return sent == static_cast<ssize_t>(state.size()) ? 1 : -1;
}

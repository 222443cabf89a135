/*
 * Polls all the sockets in one call and hands back the result index for index.
 */
#include "platform/SocketSet.h"

#include <cerrno>
#include <poll.h>

int SocketWaitAnyReadable(const std::vector<SOCKET>& sockets, int timeoutMs,
                          std::vector<char>& ready)
{
    std::vector<pollfd> polled(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i)
        polled[i] = pollfd{sockets[i], POLLIN, 0};
    ready.assign(sockets.size(), 0);
    for (;;) {
        int r = poll(polled.data(), polled.size(), timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            // POLLNVAL marks a descriptor that is not open. Earlier flags may already be set by
            // then, so ready means something only with results 0 and 1.
            if (polled[i].revents & POLLNVAL)
                return -1;
            ready[i] = polled[i].revents != 0 ? 1 : 0;
        }
        return r > 0 ? 1 : 0;
    }
}

#include "platform/DescriptorReserve.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Socket.h"

namespace {

constexpr std::uint32_t LOOPBACK_NET = 0x0100007F;

// A process out of descriptors refuses a waiting client at once instead of leaving it queued
// until descriptors come back. The process that runs out is a child, so the test runner's own
// descriptors are never short.
TEST(DescriptorReserve, OutOfDescriptorsAWaitingClientIsRefusedAtOnce)
{
    SOCKET listener = SocketCreateTcp();
    ASSERT_NE(INVALID_SOCKET, listener);
    ASSERT_EQ(0, SocketBind(listener, LOOPBACK_NET, 0));
    ASSERT_EQ(0, SocketListen(listener, 16));
    SocketSetAcceptTimeout(listener, 200);
    SocketAddressV4 local;
    ASSERT_TRUE(SocketGetLocalAddress(listener, local));
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::HoldDescriptorReserve();
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::dup(0) >= 0) {
        }
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(2);
        // Accepts as a service does: out of descriptors, again after a pause.
        int refusals = 0;
        for (int i = 0; i < 50 && refusals == 0; ++i) {
            SocketAddressV4 peer;
            AcceptFailure failure = AcceptFailure::None;
            if (SocketAccept(listener, peer, failure) != INVALID_SOCKET)
                ::_exit(3); // no descriptor was free: an accept cannot have succeeded
            refusals += failure == AcceptFailure::Transient ? 1 : 0;
            if (failure == AcceptFailure::OutOfResources)
                ::usleep(100 * 1000);
        }
        ::_exit(refusals == 1 ? 0 : 4);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    SOCKET client = SocketConnectLoopback(local.HostPort(), 2000);
    ASSERT_NE(INVALID_SOCKET, client);
    // Closed (or reset) well before the child gives up accepting.
    EXPECT_EQ(1, SocketWaitReadable(client, 3000));
    char data = 0;
    EXPECT_LE(SocketRecvNoWait(client, &data, 1, false), 0);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    SocketClose(client);
    SocketClose(listener);
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace

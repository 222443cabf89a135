/*
 * Exchanges UDP datagrams between loopback sockets to check how the receive call reports size,
 * sender and failure. Most tests use a UdpPair, whose sender and receiver addresses are compared
 * with what the receive call returns. A datagram larger than the buffer must come back as
 * Truncated and leave the queue, so that it cannot disturb the next one. The tests with
 * DatagramWait::Wait check the three ways out of a blocked receive: a shutdown of the socket, a
 * datagram that comes late, and the receive timeout.
 */
#include "platform/Datagram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "UdpPairFixture.h"
#include "platform/Thread.h"

namespace {

constexpr std::uint32_t LOOPBACK_NET = 0x0100007F; // 127.0.0.1 in network byte order

TEST(DatagramTest, OversizedDatagramIsReportedAndConsumedNeverCut)
{
    // All rows share this one socket pair, so their order matters: the last row shows that the cut
    // datagrams before it left nothing behind in the queue.
    UdpPair pair;
    struct Case {
        const char* meaning;
        std::string sent;
        DatagramReceive result;
    } cases[] = {
        {"fits exactly", std::string(64, 'a'), DatagramReceive::Received},
        {"one byte too long", std::string(65, 'b'), DatagramReceive::Truncated},
        {"far too long", std::string(9000, 'c'), DatagramReceive::Truncated},
        {"empty datagram", "", DatagramReceive::Received},
        {"the next one after a cut one is whole", "after", DatagramReceive::Received},
    };
    for (const Case& c : cases) {
        pair.Send(c.sent);
        // At 64 bytes the buffer sits on the boundary: the 64-byte row must fit and the 65-byte
        // row must be reported as Truncated.
        char buffer[64];
        // A value no row can produce. The empty datagram passes only if the call really stores 0
        // here.
        std::size_t length = 12345;
        SocketAddressV4 from;
        ASSERT_EQ(c.result,
                  SocketReceiveDatagram(pair.receiver, buffer, sizeof buffer, length, from))
            << c.meaning;
        // Checked for Truncated too: the sender's address must be filled in even when the data did
        // not fit.
        EXPECT_EQ(pair.senderAddress, from) << c.meaning;
        if (c.result == DatagramReceive::Received) {
            EXPECT_EQ(c.sent, std::string(buffer, length)) << c.meaning;
        }
    }
    char buffer[8];
    std::size_t length = 0;
    SocketAddressV4 from;
    // Every row consumed its datagram, so the queue is empty, and a receive without
    // DatagramWait::Wait reports this as Failed.
    EXPECT_EQ(DatagramReceive::Failed,
              SocketReceiveDatagram(pair.receiver, buffer, sizeof buffer, length, from))
        << "nothing queued";
}

TEST(DatagramTest, SendFromChosenSourceOnAnAnyBoundSocket)
{
    // 127.0.0.2 is a loopback address too; the receiver sees it as the sender.
    constexpr std::uint32_t SECOND_LOOPBACK_NET = 0x0200007F;
    // Bound to address 0 and port 0, the socket gets a port from the system but no fixed source
    // address, which leaves the source to be chosen for each send.
    SOCKET any = SocketCreateUdp();
    ASSERT_EQ(0, SocketBind(any, 0, 0));
    SocketAddressV4 anyAddress;
    SocketGetLocalAddress(any, anyAddress);
    SOCKET receiver = SocketCreateUdp();
    ASSERT_EQ(0, SocketBind(receiver, LOOPBACK_NET, 0));
    SocketAddressV4 to;
    SocketGetLocalAddress(receiver, to);
    for (std::uint32_t source : {LOOPBACK_NET, SECOND_LOOPBACK_NET}) {
        // The return value is the number of bytes sent, here the 2 of "hi".
        ASSERT_EQ(2, SocketSendDatagramFrom(any, "hi", 2, to, source));
        ASSERT_EQ(1, SocketWaitReadable(receiver, 5000));
        char buffer[8];
        std::size_t length = 0;
        SocketAddressV4 from;
        ASSERT_EQ(DatagramReceive::Received,
                  SocketReceiveDatagram(receiver, buffer, sizeof buffer, length, from));
        EXPECT_EQ(source, from.Address);
        // Only the source address changes between the two sends; the port stays the one the socket
        // was bound to.
        EXPECT_EQ(anyAddress.Port, from.Port);
    }
    SocketClose(any);
    SocketClose(receiver);
}

} // namespace

// The DNS service's tasks wait in a receive on one socket; its stop shuts the socket down and
// must wake every one of them, with no receive timeout to fall back on.
TEST(DatagramTest, AWaitingReceiveEndsWhenTheSocketIsShutDown)
{
    UdpPair pair;
    // Buffer, length and sender are local to each call, so two threads can run this at once and
    // share nothing but the receiving socket.
    auto waiting = [&] {
        char buffer[512];
        std::size_t length = 0;
        SocketAddressV4 sender;
        return SocketReceiveDatagram(pair.receiver, buffer, sizeof buffer, length, sender, nullptr,
                                     DatagramWait::Wait);
    };
    auto first = std::async(std::launch::async, waiting);
    auto second = std::async(std::launch::async, waiting);
    // Not ended before the shutdown: they are waiting.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // A single shutdown has to wake both threads. Each receive then ends as Failed, the same
    // result a timeout gives.
    SocketShutdown(pair.receiver, ShutdownHow::Both);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), DatagramReceive::Failed);
    EXPECT_EQ(second.get(), DatagramReceive::Failed);
}

TEST(DatagramTest, AWaitingReceiveTakesADatagramThatComesLaterAndGivesUpAtItsTimeout)
{
    UdpPair pair;
    // The timeout has to be longer than the 100 ms delay of the sending thread. The first receive
    // then gets the datagram, while the second finds nothing and runs into the timeout.
    ASSERT_EQ(SocketSetReceiveTimeout(pair.receiver, 300), 1);
    char buffer[512];
    std::size_t length = 0;
    SocketAddressV4 sender;
    std::thread late([&] {
        SleepMs(100);
        SocketSendTo(pair.sender, "late", 4, pair.receiverAddress);
    });
    // EXPECT rather than ASSERT: an early return here would destroy the thread before it is
    // joined, which ends the whole process.
    EXPECT_EQ(SocketReceiveDatagram(pair.receiver, buffer, sizeof buffer, length, sender, nullptr,
                                    DatagramWait::Wait),
              DatagramReceive::Received);
    late.join();
    EXPECT_EQ(std::string(buffer, length), "late");
    EXPECT_EQ(sender, pair.senderAddress);
    EXPECT_EQ(SocketReceiveDatagram(pair.receiver, buffer, sizeof buffer, length, sender, nullptr,
                                    DatagramWait::Wait),
              DatagramReceive::Failed);
}

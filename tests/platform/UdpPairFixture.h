#pragma once
// Two UDP sockets on 127.0.0.1: a sender and the receiver that the tests read.
#include <gtest/gtest.h>

#include <string>

#include "platform/Datagram.h"
#include "platform/Socket.h"

struct UdpPair {
    static constexpr std::uint32_t LoopbackNet = 0x0100007F; // 127.0.0.1, network byte order

    SOCKET receiver = SocketCreateUdp();
    SOCKET sender = SocketCreateUdp();
    SocketAddressV4 receiverAddress;
    SocketAddressV4 senderAddress;

    UdpPair()
    {
        EXPECT_EQ(0, SocketBind(receiver, LoopbackNet, 0));
        EXPECT_EQ(0, SocketBind(sender, LoopbackNet, 0));
        SocketGetLocalAddress(receiver, receiverAddress);
        SocketGetLocalAddress(sender, senderAddress);
    }
    ~UdpPair()
    {
        SocketClose(receiver);
        SocketClose(sender);
    }
    UdpPair(const UdpPair&) = delete;
    UdpPair& operator=(const UdpPair&) = delete;

    // waitArrival: returns once the receiver has it queued (no other thread takes it).
    void Send(const std::string& data, bool waitArrival = true)
    {
        ASSERT_EQ(static_cast<long>(data.size()),
                  SocketSendTo(sender, data.data(), data.size(), receiverAddress));
        if (waitArrival) {
            ASSERT_EQ(1, SocketWaitReadable(receiver, 5000));
        }
    }
    // One receive without waiting; data holds what came (empty unless Received).
    DatagramReceive Take(std::string& data)
    {
        char buffer[256];
        std::size_t length = 0;
        SocketAddressV4 from;
        const DatagramReceive result =
            SocketReceiveDatagram(receiver, buffer, sizeof buffer, length, from);
        data.assign(buffer, result == DatagramReceive::Received ? length : 0);
        return result;
    }
};

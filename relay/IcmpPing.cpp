/*
 * Pings a host with one ICMP echo at a time and writes a text line for each outcome to the output
 * socket. Run opens the ICMP socket, resolves the host, then alternates SendEcho and WaitReply, so
 * the next echo waits until the previous one is settled. The send time travels inside the echo:
 * BuildEcho writes it and EchoedTick reads it from the reply, so no list of pending echoes is
 * kept. Concurrent runs share two process-wide counters, from which each echo draws its identifier
 * and sequence number.
 */
#include "relay/IcmpPing.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/IcmpSocket.h"
#include "platform/NetAddress.h"

namespace {

constexpr unsigned char IcmpEchoRequest = 8;
constexpr unsigned char IcmpEchoReply = 0;
// The ICMP header takes bytes 0 to 7 and byte 8 stays zero; four tick bytes from 9 and 32 pattern
// bytes from 13 make up the 45 of EchoLength.
constexpr std::size_t TickOffset = 9;
constexpr std::size_t PatternOffset = 13;
constexpr std::size_t ReceiveBuffer = 321;
constexpr int OutputTimeoutMs = 10000;

// Shared by every run in the process: concurrent runs never send the same pair.
std::atomic<std::uint16_t> g_NextIdentifier{1};
std::atomic<std::uint16_t> g_NextSequence{1};

// Milliseconds of the steady clock cut to 32 bits, which wrap after about 49.7 days. The unsigned
// subtraction in WaitReply survives a wrap: sent at 0xFFFFFFF0 and answered at 0x10 gives 32 ms.
std::uint32_t TickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint16_t ReadHost16(const unsigned char* at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

IcmpPing::IcmpPing(SOCKET output, std::function<bool()> keepGoing)
    : m_output(output), m_keepGoing(std::move(keepGoing))
{
}

std::uint16_t IcmpPing::Checksum(const unsigned char* data, std::size_t length)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (i < length)
        sum += static_cast<std::uint32_t>(data[i] << 8);
    // Carries above 16 bits are added back until none is left: the words 0xFFFF and 0x0002 sum to
    // 0x10001, fold to 0x0002 and give the checksum 0xFFFD.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

IcmpPing::Echo IcmpPing::BuildEcho(std::uint16_t identifier, std::uint16_t sequence,
                                   std::uint32_t tick)
{
    Echo echo{};
    echo[0] = IcmpEchoRequest;
    std::memcpy(&echo[4], &identifier, sizeof identifier);
    std::memcpy(&echo[6], &sequence, sizeof sequence);
    for (int i = 0; i < 4; ++i)
        echo[TickOffset + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(tick >> (8 * i));
    for (std::size_t i = 0; i < static_cast<std::size_t>(PayloadBytes); ++i)
        echo[PatternOffset + i] = static_cast<unsigned char>(0x20 + i);
    // Must run after the other bytes are set and while bytes 2 and 3 are still zero, since the sum
    // covers them too.
    const std::uint16_t sum = Checksum(echo.data(), echo.size());
    echo[2] = static_cast<unsigned char>(sum >> 8);
    echo[3] = static_cast<unsigned char>(sum & 0xFF);
    return echo;
}

bool IcmpPing::IsReplyTo(const unsigned char* message, std::size_t length, std::uint16_t identifier,
                         std::uint16_t sequence, bool checkIdentifier)
{
    // The length test comes first and also guards EchoedTick, whose highest byte read is 12.
    if (length < PatternOffset || message[0] != IcmpEchoReply || message[1] != 0)
        return false;
    if (checkIdentifier && ReadHost16(message + 4) != identifier)
        return false;
    return ReadHost16(message + 6) == sequence;
}

std::uint32_t IcmpPing::EchoedTick(const unsigned char* message)
{
    std::uint32_t tick = 0;
    for (int i = 3; i >= 0; --i)
        tick = tick << 8 | message[TickOffset + static_cast<std::size_t>(i)];
    return tick;
}

// The result of the send is dropped, so an output that has gone does not by itself end the run.
void IcmpPing::Output(const std::string& line)
{
    SocketSendAll(m_output, line.data(), line.size(), OutputTimeoutMs);
}

void IcmpPing::ReportError(const char* call, int error)
{
    Output(std::string(call) + " - WSAError: " + std::to_string(error) + "\r\n");
}

long IcmpPing::SendEcho(CIcmpSocket& icmp, std::uint32_t addressNet, std::uint16_t identifier,
                        std::uint16_t sequence)
{
    const Echo echo = BuildEcho(identifier, sequence, TickCount());
    const long sent = icmp.SendTo(addressNet, echo.data(), echo.size());
    // The error code is read before Output sends on another socket, which could overwrite it.
    if (sent < 0)
        ReportError("sendto()", SocketLastError());
    return sent;
}

int IcmpPing::ReceiveReply(CIcmpSocket& icmp, std::uint16_t identifier, std::uint16_t sequence,
                           std::uint32_t& senderNet, int& ttl, std::uint32_t& tick)
{
    unsigned char message[ReceiveBuffer];
    std::size_t length = 0;
    const int received = icmp.Receive(message, sizeof message, length, senderNet, ttl);
    if (received < 0) {
        ReportError("recvfrom()", SocketLastError());
        return -1;
    }
    if (received == 0 || !IsReplyTo(message, length, identifier, sequence, !m_systemSetsIdentifier))
        return 0;
    tick = EchoedTick(message);
    return 1;
}

IcmpPing::Wait IcmpPing::WaitReply(CIcmpSocket& icmp, int echoNumber, std::uint16_t identifier,
                                   std::uint16_t sequence)
{
    // One deadline covers the whole wait: a foreign datagram after 1500 ms leaves 500 ms, so
    // steady unrelated traffic cannot stretch the window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int ready = left > 0 ? icmp.WaitReadable(static_cast<int>(left)) : 0;
        if (ready < 0) {
            ReportError("select()", SocketLastError());
            return Wait::Failed;
        }
        if (ready == 0) {
            Output("Request Timed Out\r\n");
            return Wait::TimedOut;
        }
        std::uint32_t senderNet = 0;
        int ttl = 0;
        std::uint32_t tick = 0;
        const int reply = ReceiveReply(icmp, identifier, sequence, senderNet, ttl, tick);
        if (reply < 0)
            return Wait::TimedOut; // reported; the next echo follows
        if (reply == 0)
            continue; // not ours: the window goes on
        char line[1025];
        std::snprintf(line, sizeof line, "Reply[%d] from: %s: bytes=%d time=%ldms TTL=%d\r\n",
                      echoNumber, platform::FormatIPv4(senderNet).c_str(), PayloadBytes,
                      static_cast<long>(TickCount() - tick), ttl);
        Output(line);
        return Wait::Replied;
    }
}

int IcmpPing::Run(int count, const std::string& host)
{
    CIcmpSocket icmp;
    if (int error = icmp.Open()) {
        ReportError("socket()", error);
        return 0;
    }
    m_systemSetsIdentifier = icmp.SystemSetsIdentifier();
    std::uint32_t addressNet = 0;
    if (!ResolveIPv4(host, addressNet)) {
        Output("Host not found: " + host + "\r\n");
        return 0;
    }
    char line[1025];
    std::snprintf(line, sizeof line, "Pinging %s [%s] with %d bytes of data:\r\n", host.c_str(),
                  platform::FormatIPv4(addressNet).c_str(), PayloadBytes);
    Output(line);
    for (int echo = 1; echo <= count; ++echo) {
        // Asked between echoes, so a stop that comes during a wait takes effect once that wait is
        // over.
        if (m_keepGoing && !m_keepGoing())
            break;
        const std::uint16_t identifier = g_NextIdentifier.fetch_add(1);
        // When the system sets the identifier, IsReplyTo compares the sequence number alone, so
        // this too comes from a shared counter instead of restarting at 1 in each run.
        const std::uint16_t sequence = g_NextSequence.fetch_add(1);
        SendEcho(icmp, addressNet, identifier, sequence);
        if (WaitReply(icmp, echo, identifier, sequence) == Wait::Failed)
            break;
    }
    if (int error = icmp.Close())
        ReportError("closesocket()", error);
    return 0;
}

#pragma once
// The ping of the Telnet prompt: ICMP echo requests to a host, one report line per echo written
// to an output socket in the manner of the system's ping command.
//
// An echo counts as answered only by an echo reply that carries its identifier and sequence
// number: a raw socket also sees this host's own requests on loopback, other runs' replies and
// every other ICMP message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Socket.h"

class CIcmpSocket;

class IcmpPing {
public:
    static constexpr std::size_t EchoLength = 45;
    static constexpr int PayloadBytes = 32; // the pattern bytes, as the report lines count them
    static constexpr int ReplyWaitMs = 2000;
    using Echo = std::array<unsigned char, EchoLength>;

    // keepGoing is asked before every echo: a stopping service ends the run early.
    explicit IcmpPing(SOCKET output, std::function<bool()> keepGoing = {});

    // Sends count echoes to host and reports each; the result is not used (always 0).
    int Run(int count, const std::string& host);

    // The echo request: type 8, the identifier and sequence number in host byte order, the
    // tick count little-endian at byte 9, then the bytes 0x20 to 0x3F; checksummed.
    static Echo BuildEcho(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t tick);
    // Whether an ICMP message is the echo reply to identifier and sequence (the identifier is
    // not compared when the system sets its own).
    static bool IsReplyTo(const unsigned char* message, std::size_t length,
                          std::uint16_t identifier, std::uint16_t sequence, bool checkIdentifier);
    // The tick count that a reply echoes back (the message is a reply of at least 13 bytes).
    static std::uint32_t EchoedTick(const unsigned char* message);
    // The Internet checksum (RFC 1071); an odd last byte is added unpaired.
    static std::uint16_t Checksum(const unsigned char* data, std::size_t length);

private:
    enum class Wait { Replied, TimedOut, Failed };

    // The sent byte count, or -1 after reporting the failure.
    long SendEcho(CIcmpSocket& icmp, std::uint32_t addressNet, std::uint16_t identifier,
                  std::uint16_t sequence);
    // Waits up to the reply window for this echo's reply and reports it.
    Wait WaitReply(CIcmpSocket& icmp, int echoNumber, std::uint16_t identifier,
                   std::uint16_t sequence);
    // 1 and the sender, TTL and echoed tick when the datagram is this echo's reply; 0 another
    // datagram; -1 after reporting a failed receive.
    int ReceiveReply(CIcmpSocket& icmp, std::uint16_t identifier, std::uint16_t sequence,
                     std::uint32_t& senderNet, int& ttl, std::uint32_t& tick);
    void ReportError(const char* call, int error);
    void Output(const std::string& line);

    SOCKET m_output;
    std::function<bool()> m_keepGoing;
    bool m_systemSetsIdentifier = false;
};

/*
 * Answers questions about the host's own addresses and cards, wakes machines by datagram and looks
 * up names on chosen DNS servers. PickLocalAddressFrom and BuildWakeOnLanPacket hold the logic
 * that needs no network, while PickLocalAddress and SendWakeOnLan connect them to the host's
 * interfaces. The functions keep no state between calls.
 */
#include "core/NetworkUtilities.h"

#include "core/TextConvert.h"
#include "platform/DnsClient.h"
#include "platform/HostAddresses.h"
#include "platform/NetworkCards.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/UdpExchange.h"

#include <algorithm>
#include <cstdio>

#include "platform/UniqueDescriptor.h"

namespace {

// Six two-digit numbers and five colons: 6 * 2 + 5 = 17.
constexpr std::size_t kHardwareAddressText = 17;
constexpr int kWakeOnLanPort = 4000;
constexpr int kWakeOnLanPauseMs = 10;
constexpr std::size_t kMaxDnsServers = 511;

} // namespace

int IsLocalAddress(std::uint32_t addressNet)
{
    const auto addresses = platform::ListHostIPv4Addresses();
    return std::find(addresses.begin(), addresses.end(), addressNet) != addresses.end() ? 1 : 0;
}

std::string PickLocalAddressFrom(const std::vector<std::uint32_t>& hostAddresses)
{
    if (hostAddresses.empty())
        return {};
    for (std::uint32_t address : hostAddresses) {
        const std::uint32_t first = address & 0xFF; // network byte order: first octet lowest
        if (first >= 192 && first <= 223)
            return platform::FormatIPv4(address);
    }
    return platform::FormatIPv4(hostAddresses.front());
}

std::string PickLocalAddress() { return PickLocalAddressFrom(platform::ListHostIPv4Addresses()); }

std::vector<std::uint8_t> BuildWakeOnLanPacket(std::string_view hardwareAddress)
{
    if (hardwareAddress.size() != kHardwareAddressText)
        return {};
    // Zeroed up front because the loop below may stop early; the bytes it did not reach then go
    // into the packet as 0.
    std::uint8_t mac[6] = {};
    std::string_view rest = hardwareAddress;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            // The colon is checked only before the second and later numbers. Only the total length
            // was checked above, so the separators may still be missing or misplaced.
            if (rest.empty() || rest.front() != ':')
                break;
            rest.remove_prefix(1);
        }
        long long value = 0;
        if (!ReadLeadingInteger(rest, 16, value))
            break;
        // Only the low byte of a longer number is kept: "123" reads as 0x123 and gives 0x23.
        mac[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    std::vector<std::uint8_t> packet(6, 0xFF);
    // 6 bytes of 0xFF, 16 * 6 = 96 address bytes and 6 zero bytes make the 108 bytes.
    for (int i = 0; i < 16; ++i)
        packet.insert(packet.end(), mac, mac + 6);
    packet.insert(packet.end(), 6, 0x00);
    return packet;
}

int SendWakeOnLan(std::string_view hardwareAddress)
{
    const std::vector<std::uint8_t> packet = BuildWakeOnLanPacket(hardwareAddress);
    if (packet.empty())
        return 0;
    // The broadcast of each network, not 255.255.255.255: the system routes that by the
    // default route whatever address the socket is bound to.
    for (const platform::HostIPv4Interface& host : platform::ListHostIPv4Interfaces()) {
        const UniqueDescriptor owner(SocketCreateUdp());
        const SOCKET s = owner.Get();
        if (s == INVALID_SOCKET)
            continue;
        // Without the broadcast option the system refuses to send to a broadcast address.
        SocketSetBroadcast(s);
        SocketSetReuseAddress(s);
        // Binding to the interface's own address sets the datagram's source; port 0 lets the
        // system choose a free port. If the bind fails, this interface is skipped and the others
        // are still tried.
        if (SocketBind(s, host.Address, 0) == 0) {
            SocketAddressV4 to;
            to.Family = SOCKET_AF_INET;
            to.Port = PortToNet(kWakeOnLanPort);
            to.Address = host.Broadcast;
            SocketSendTo(s, packet.data(), packet.size(), to);
            // The pause blocks the caller once for each bound interface, so three interfaces take
            // at least 30 ms.
            SleepMs(kWakeOnLanPauseMs);
        }
        SocketShutdown(s, ShutdownHow::Both);
    }
    return 1;
}

std::string GetAdapterPermanentAddress(int cardIndex)
{
    const std::vector<std::string> cards = platform::ListNetworkCards();
    if (cardIndex < 0 || static_cast<std::size_t>(cardIndex) >= cards.size())
        return {};
    std::uint8_t address[6] = {};
    if (!platform::ReadPermanentHardwareAddress(cards[static_cast<std::size_t>(cardIndex)],
                                                address))
        return {};
    // Twelve digits and the terminating zero. Each byte prints as exactly two digits, so the text
    // always fits.
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return text;
}

std::uint32_t LookupAddressOnServers(std::string_view host, std::string_view servers)
{
    const auto list = platform::ParseDnsServerList(servers, {kMaxDnsServers, true});
    // Without a usable server there is nobody to ask, so the call ends before any query is made.
    if (list.empty())
        return 0;
    return platform::DnsQueryA(host, list);
}

int SetFirewallApplication(const std::string&, int) { return 0; }

int SetFirewallApplicationProfile(const std::string&, int, int) { return 0; }

int SetFirewallPort(int, int, int) { return 0; }

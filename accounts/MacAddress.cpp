/*
 * Finds a client's MAC address through the neighbour lookup or by asking the client itself over
 * UDP, and formats it as text. The NetBIOS path builds a fixed request, makes one exchange and
 * parses the reply; the ARP path hands the resolved bytes straight to FormatMac. GetMacAddress and
 * QueryMacAddress try both in opposite orders and stop at the first success. Nothing is kept
 * between calls.
 */
#include "accounts/MacAddress.h"

#include <cstdio>
#include <cstring>

#include "core/TextConvert.h"
#include "platform/NeighbourTable.h"
#include "platform/UdpExchange.h"

namespace {

constexpr std::uint16_t kNetBiosNamePort = 137;
constexpr int kNetBiosWaitMs = 1000;
constexpr int kArpWaitMs = 1000;
constexpr std::size_t kMaxReply = 4096;
constexpr std::size_t kNameCountOffset = 56;
constexpr std::size_t kEntriesOffset = 57;
constexpr std::size_t kEntrySize = 18;
constexpr std::size_t kNameLength = 15;

bool IsBroadcast(std::uint32_t address)
{
    std::uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof(bytes));
    return bytes[3] == 255;
}

} // namespace

std::string FormatMac(const std::array<std::uint8_t, 6>& mac, const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < mac.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", mac[i]);
        if (i > 0)
            text += separator;
        text += hex;
    }
    return text;
}

// First-level encoding turns each half of a byte into a letter counted from 'A': '*' is 0x2A, so 2
// gives C and 10 gives K. These 2 letters and the 30 that follow make up the 0x20 announced as the
// length.
std::vector<std::uint8_t> BuildNodeStatusRequest()
{
    std::vector<std::uint8_t> request = {
        0x00, 0x00,                         // transaction id
        0x00, 0x00,                         // flags: standard query
        0x00, 0x01,                         // one question
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // no answer, authority or additional records
        0x20,                               // encoded name length
        'C',  'K',                          // "*" in first-level encoding
    };
    request.insert(request.end(), 30, 'A'); // fifteen zero bytes of padding, encoded
    const std::uint8_t tail[] = {0x00, 0x00, 0x21, 0x00, 0x01}; // end of name, NBSTAT, IN
    request.insert(request.end(), std::begin(tail), std::end(tail));
    return request;
}

int ParseNodeStatusReply(const std::uint8_t* data, std::size_t length,
                         std::array<std::uint8_t, 6>& mac, std::string& computerName)
{
    computerName.clear();
    // The name count itself lies beyond the fixed part: check before reading it.
    if (data == nullptr || length < kEntriesOffset)
        return 0;
    std::size_t names = data[kNameCountOffset];
    // The MAC follows the name entries, so its place depends on their count: with 3 names it
    // starts at 57 + 3 * 18 = 111 and the reply needs at least 117 bytes.
    std::size_t macOffset = kEntriesOffset + kEntrySize * names;
    if (length < macOffset + mac.size())
        return 0;
    std::memcpy(mac.data(), data + macOffset, mac.size());
    if (names > 0) {
        const char* name = reinterpret_cast<const char*>(data + kEntriesOffset);
        // The name field need not hold a zero byte, so the scan stops after 15 bytes at the
        // latest.
        std::size_t n = strnlen(name, kNameLength);
        computerName = Trim(BytesToText(std::string_view(name, n)));
    }
    return 1;
}

int QueryNetBiosStatusAt(std::uint32_t address, std::uint16_t port, std::string& mac,
                         std::string& computerName, const std::string& separator)
{
    mac.clear();
    computerName.clear();
    if (IsBroadcast(address))
        return 0;
    std::vector<std::uint8_t> reply;
    if (!UdpExchangeOnce(address, PortToNet(port), BuildNodeStatusRequest(), reply, kNetBiosWaitMs,
                         kMaxReply))
        return 0;
    // Parsing into locals leaves mac and computerName empty unless the whole reply is accepted.
    std::array<std::uint8_t, 6> bytes{};
    std::string name;
    if (!ParseNodeStatusReply(reply.data(), reply.size(), bytes, name))
        return 0;
    mac = FormatMac(bytes, separator);
    computerName = name;
    return 1;
}

int QueryNetBiosStatus(std::uint32_t address, std::string& mac, std::string& computerName,
                       int /*unused*/, const std::string& separator)
{
    return QueryNetBiosStatusAt(address, kNetBiosNamePort, mac, computerName, separator);
}

int GetMacByArp(std::uint32_t address, std::string& mac, const std::string& separator)
{
    mac.clear();
    if (IsBroadcast(address))
        return 0;
    MacBytes bytes{};
    if (!ResolveNeighbourMac(address, bytes, kArpWaitMs))
        return 0;
    mac = FormatMac(bytes, separator);
    return 1;
}

int GetMacAddress(std::uint32_t address, std::string& mac, int /*unused*/,
                  const std::string& separator)
{
    if (GetMacByArp(address, mac, separator))
        return 1;
    // QueryNetBiosStatus needs somewhere to put the computer name, which this function doesn't
    // return.
    std::string name;
    return QueryNetBiosStatus(address, mac, name, 0, separator);
}

int QueryMacAddress(std::uint32_t address, std::string& mac, std::string& computerName, int timeout,
                    const std::string& separator)
{
    if (QueryNetBiosStatus(address, mac, computerName, timeout, separator))
        return 1;
    computerName.clear();
    return GetMacByArp(address, mac, separator);
}

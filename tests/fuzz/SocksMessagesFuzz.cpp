// What a SOCKS client sends: greetings, requests and UDP datagram headers, by the parsers the
// service uses on them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "relay/SocksMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each parser gets exactly the bytes it is handed in the service, never more.
    std::vector<unsigned char> bytes(data, data + size);
    if (size >= 2)
        Socks5OffersMethod(bytes.data() + 2,
                           static_cast<int>(std::min<std::size_t>(bytes[1], size - 2)),
                           SOCKS5_METHOD_NONE);
    if (size >= 5 && IsSocks5RequestUsable(bytes.data())) {
        const int remainder = Socks5RequestRemainder(bytes.data());
        if (remainder >= 0 && static_cast<std::size_t>(5 + remainder) <= size) {
            const std::size_t length = static_cast<std::size_t>(5 + remainder);
            SocksTarget target;
            ParseSocks5Target(bytes.data(), length, target);
            Socks5RequestPortNet(bytes.data(), length);
            BuildSocks5FailureReply(bytes.data(), length);
        }
    }
    Socks5UdpDatagram datagram;
    ParseSocks5UdpHeader(bytes.data(), size, datagram);
    if (size >= 8)
        IsSocks4aAddress(ReadAddressNet(bytes.data() + 4));
    return 0;
}

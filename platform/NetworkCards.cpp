/*
 * Lists the host's interfaces other than loopback and reads the factory address of a named one,
 * both through ioctls on a short-lived UDP socket. The functions share no state; names from
 * ListNetworkCards fit ReadPermanentHardwareAddress as they are.
 */
#include "platform/NetworkCards.h"

#include "platform/Socket.h"

#include <algorithm>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include "platform/UniqueDescriptor.h"

namespace platform {

std::vector<std::string> ListNetworkCards()
{
    std::vector<std::pair<unsigned, std::string>> cards;
    struct if_nameindex* list = if_nameindex();
    if (!list)
        return {};
    for (struct if_nameindex* it = list; it->if_index != 0 && it->if_name; ++it) {
        ifreq request{};
        std::strncpy(request.ifr_name, it->if_name, IFNAMSIZ - 1);
        const UniqueDescriptor s(SocketCreateUdp());
        // Starting from true leaves out an interface whose flags cannot be read, for instance one
        // that vanished since the list was made.
        bool loopback = true;
        if (s) {
            loopback =
                ioctl(s.Get(), SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK);
        }
        if (!loopback)
            cards.emplace_back(it->if_index, it->if_name);
    }
    if_freenameindex(list);
    // Pairs compare by index first, so index 2 comes before index 10 whatever the names.
    std::sort(cards.begin(), cards.end());
    std::vector<std::string> names;
    names.reserve(cards.size());
    for (auto& card : cards)
        names.push_back(std::move(card.second));
    return names;
}

bool ReadPermanentHardwareAddress(const std::string& interfaceName, std::uint8_t (&address)[6])
{
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ)
        return false;
    // The answer carries the address after the fixed header; room for any link layer.
    alignas(ethtool_perm_addr) std::uint8_t answer[sizeof(ethtool_perm_addr) + 32] = {};
    auto* header = reinterpret_cast<ethtool_perm_addr*>(answer);
    header->cmd = ETHTOOL_GPERMADDR;
    // On the way in this is the room behind the header, on the way out the length of the address
    // reported.
    header->size = 32;
    ifreq request{};
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(answer);
    const UniqueDescriptor s(SocketCreateUdp());
    if (!s)
        return false;
    const int result = ioctl(s.Get(), SIOCETHTOOL, &request);
    if (result != 0 || header->size < 6)
        return false;
    std::memcpy(address, answer + sizeof(ethtool_perm_addr), 6);
    // An all-zero answer counts as no address, although the caller's array has been overwritten by
    // then.
    return std::any_of(address, address + 6, [](std::uint8_t b) { return b != 0; });
}

} // namespace platform

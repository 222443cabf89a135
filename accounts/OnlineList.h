#pragma once
// The online list: at most one entry per peer (address and port, all 16 bytes), kept in the
// order the entries were added, and found by peer without walking the list, so that admitting
// or ending a connection costs the same with ten thousand others online as with none. The
// counts by user name and by address follow every add and remove, so that the connection limit
// and the online counts never walk the list either. An entry's name and peer stay as added.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "accounts/OnlineUser.h"

class COnlineList {
public:
    using Entries = std::list<OnlineUser>;

    // The entry of the slot's peer, or null.
    OnlineUser* Find(const ConnectionSlot& slot);
    const OnlineUser* Find(const ConnectionSlot& slot) const;
    // Appends entry unless its peer has one already; the peer's entry either way.
    OnlineUser& Add(OnlineUser entry);
    // Removes the peer's entry; false when there was none.
    bool Remove(const ConnectionSlot& slot);
    void clear();

    // Entries of a user name (ASCII case ignored).
    std::size_t CountNamed(std::string_view user) const;
    // The peer address (network byte order) of the user's first entry in list order; 0 none.
    std::uint32_t FirstAddressNamed(std::string_view user) const;
    // Distinct peer addresses of all entries, and of a user's entries.
    std::size_t DistinctAddresses() const { return m_addresses.size(); }
    std::size_t DistinctAddressesNamed(std::string_view user) const;
    // Distinct user names (ASCII case ignored).
    std::size_t DistinctNames() const { return m_byName.size(); }

    // The monitor's marks (OnlineUser::Settled), counted so that a round with nothing to judge
    // costs nothing however many are online.
    void MarkSettled(OnlineUser& entry);
    void UnsettleAll();
    std::size_t UnsettledCount() const { return m_unsettled; }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    Entries::iterator begin() { return m_entries.begin(); }
    Entries::iterator end() { return m_entries.end(); }
    Entries::const_iterator begin() const { return m_entries.begin(); }
    Entries::const_iterator end() const { return m_entries.end(); }

private:
    struct PeerKey {
        std::uint64_t Low = 0;
        std::uint64_t High = 0;
        bool operator==(const PeerKey&) const = default;
    };
    struct PeerHash {
        std::size_t operator()(const PeerKey& key) const;
    };
    struct Listed {
        Entries::iterator Entry;
        std::uint64_t Order = 0; // rises with every add: list order
    };
    struct NameCounts {
        std::map<std::uint64_t, std::uint32_t> AddressByOrder; // one per entry
        std::unordered_map<std::uint32_t, std::size_t> Addresses;
    };
    static PeerKey KeyOf(const ConnectionSlot& slot);
    const NameCounts* FindName(std::string_view user) const;
    static void CountAddress(std::unordered_map<std::uint32_t, std::size_t>& counts,
                             std::uint32_t address);
    static void UncountAddress(std::unordered_map<std::uint32_t, std::size_t>& counts,
                               std::uint32_t address);

    Entries m_entries;
    std::size_t m_unsettled = 0;
    std::uint64_t m_nextOrder = 0;
    std::unordered_map<PeerKey, Listed, PeerHash> m_byPeer;
    std::unordered_map<std::string, NameCounts> m_byName; // lower-case name
    std::unordered_map<std::uint32_t, std::size_t> m_addresses;
};

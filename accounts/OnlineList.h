#pragma once
// The online list: at most one entry per peer (address and port, all 16 bytes), kept in the
// order the entries were added, and found by peer without walking the list, so that admitting
// or ending a connection costs the same with ten thousand others online as with none.
#include <cstddef>
#include <cstdint>
#include <list>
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
    static PeerKey KeyOf(const ConnectionSlot& slot);

    Entries m_entries;
    std::size_t m_unsettled = 0;
    std::unordered_map<PeerKey, Entries::iterator, PeerHash> m_byPeer;
};

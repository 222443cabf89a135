/*
 * Keeps the online entries in a linked list and mirrors them in hash tables by peer, user name and
 * address, so lookups and counts need no walk. Add and Remove update all of them together, which
 * works only while an entry's name and slot stay as they were added. No lock is taken here, so
 * callers must serialise access.
 */
#include "accounts/OnlineList.h"

#include <bit>

#include "accounts/SlotPeer.h"
#include "platform/AsciiText.h"

COnlineList::PeerKey COnlineList::KeyOf(const ConnectionSlot& slot)
{
    static_assert(sizeof(slot.Peer) == sizeof(PeerKey));
    return std::bit_cast<PeerKey>(slot.Peer);
}

std::size_t COnlineList::PeerHash::operator()(const PeerKey& key) const
{
    // Address and port sit in the low half; the high half is zero for IPv4 peers.
    const std::uint64_t mixed =
        (key.Low ^ (key.High * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    // Multiplication carries differences upward only, so the high bits are folded back into the
    // low ones.
    return static_cast<std::size_t>(mixed ^ (mixed >> 31));
}

OnlineUser* COnlineList::Find(const ConnectionSlot& slot)
{
    const auto it = m_byPeer.find(KeyOf(slot));
    return it == m_byPeer.end() ? nullptr : &*it->second.Entry;
}

const OnlineUser* COnlineList::Find(const ConnectionSlot& slot) const
{
    const auto it = m_byPeer.find(KeyOf(slot));
    return it == m_byPeer.end() ? nullptr : &*it->second.Entry;
}

OnlineUser& COnlineList::Add(OnlineUser entry)
{
    const PeerKey key = KeyOf(entry.Slot);
    const auto found = m_byPeer.find(key);
    if (found != m_byPeer.end())
        return *found->second.Entry;
    if (!entry.Settled)
        ++m_unsettled;
    const std::uint64_t order = m_nextOrder++;
    const std::uint32_t address = PeerAddress(entry.Slot);
    // Name and address are read before entry is moved into the list, after which its strings can't
    // be relied on.
    NameCounts& named = m_byName[ToLowerAscii(entry.UserName)];
    named.AddressByOrder.emplace(order, address);
    CountAddress(named.Addresses, address);
    CountAddress(m_addresses, address);
    m_entries.push_back(std::move(entry));
    const auto last = std::prev(m_entries.end());
    m_byPeer.emplace(key, Listed{last, order});
    return *last;
}

bool COnlineList::Remove(const ConnectionSlot& slot)
{
    const auto found = m_byPeer.find(KeyOf(slot));
    if (found == m_byPeer.end())
        return false;
    const OnlineUser& entry = *found->second.Entry;
    if (!entry.Settled)
        --m_unsettled;
    const std::uint32_t address = PeerAddress(entry.Slot);
    const auto named = m_byName.find(ToLowerAscii(entry.UserName));
    if (named != m_byName.end()) {
        named->second.AddressByOrder.erase(found->second.Order);
        UncountAddress(named->second.Addresses, address);
        if (named->second.AddressByOrder.empty())
            m_byName.erase(named);
    }
    UncountAddress(m_addresses, address);
    // The list entry goes first because its iterator is held in found; the reference entry dangles
    // from here on.
    m_entries.erase(found->second.Entry);
    m_byPeer.erase(found);
    return true;
}

void COnlineList::clear()
{
    m_byPeer.clear();
    m_entries.clear();
    m_byName.clear();
    m_addresses.clear();
    m_unsettled = 0;
}

void COnlineList::CountAddress(std::unordered_map<std::uint32_t, std::size_t>& counts,
                               std::uint32_t address)
{
    ++counts[address];
}

void COnlineList::UncountAddress(std::unordered_map<std::uint32_t, std::size_t>& counts,
                                 std::uint32_t address)
{
    const auto it = counts.find(address);
    // An address that reaches 0 is dropped because the distinct counts are simply the size of the
    // table.
    if (it != counts.end() && --it->second == 0)
        counts.erase(it);
}

const COnlineList::NameCounts* COnlineList::FindName(std::string_view user) const
{
    const auto it = m_byName.find(ToLowerAscii(user));
    return it == m_byName.end() ? nullptr : &it->second;
}

std::size_t COnlineList::CountNamed(std::string_view user) const
{
    const NameCounts* named = FindName(user);
    return named ? named->AddressByOrder.size() : 0;
}

std::uint32_t COnlineList::FirstAddressNamed(std::string_view user) const
{
    const NameCounts* named = FindName(user);
    // Orders rise with each add, so begin() is the oldest remaining entry. A group found here is
    // not empty, since Remove drops it with its last entry.
    return named ? named->AddressByOrder.begin()->second : 0;
}

// If a user's entries have orders 0, 1 and 2 from addresses A, B and A, Addresses holds {A: 2, B:
// 1}: this gives 2 while CountNamed gives 3.
std::size_t COnlineList::DistinctAddressesNamed(std::string_view user) const
{
    const NameCounts* named = FindName(user);
    return named ? named->Addresses.size() : 0;
}

void COnlineList::MarkSettled(OnlineUser& entry)
{
    // The check keeps a second mark on the same entry from lowering m_unsettled twice.
    if (!entry.Settled) {
        entry.Settled = true;
        --m_unsettled;
    }
}

void COnlineList::UnsettleAll()
{
    for (OnlineUser& entry : m_entries)
        entry.Settled = false;
    m_unsettled = m_entries.size();
}

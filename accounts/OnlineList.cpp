#include "accounts/OnlineList.h"

#include <bit>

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
    return static_cast<std::size_t>(mixed ^ (mixed >> 31));
}

OnlineUser* COnlineList::Find(const ConnectionSlot& slot)
{
    const auto it = m_byPeer.find(KeyOf(slot));
    return it == m_byPeer.end() ? nullptr : &*it->second;
}

const OnlineUser* COnlineList::Find(const ConnectionSlot& slot) const
{
    const auto it = m_byPeer.find(KeyOf(slot));
    return it == m_byPeer.end() ? nullptr : &*it->second;
}

OnlineUser& COnlineList::Add(OnlineUser entry)
{
    const PeerKey key = KeyOf(entry.Slot);
    const auto found = m_byPeer.find(key);
    if (found != m_byPeer.end())
        return *found->second;
    if (!entry.Settled)
        ++m_unsettled;
    m_entries.push_back(std::move(entry));
    const auto last = std::prev(m_entries.end());
    m_byPeer.emplace(key, last);
    return *last;
}

bool COnlineList::Remove(const ConnectionSlot& slot)
{
    const auto found = m_byPeer.find(KeyOf(slot));
    if (found == m_byPeer.end())
        return false;
    if (!found->second->Settled)
        --m_unsettled;
    m_entries.erase(found->second);
    m_byPeer.erase(found);
    return true;
}

void COnlineList::clear()
{
    m_byPeer.clear();
    m_entries.clear();
    m_unsettled = 0;
}

void COnlineList::MarkSettled(OnlineUser& entry)
{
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

/*
 * Keeps one origin value per current list entry, changes that array alongside the list, then
 * inverts it into an old-to-new table that renumbers the accounts' references. Each edit must be
 * mirrored in the order it happens, since Remove takes the position as it is at that moment.
 */
#include "accounts/ListIndexRemap.h"

ListIndexRemap::ListIndexRemap(int count) : m_givenCount(count < 0 ? 0 : count)
{
    for (int i = 0; i < m_givenCount; ++i)
        m_origin.push_back(i);
}

void ListIndexRemap::Remove(int position)
{
    if (position >= 0 && position < static_cast<int>(m_origin.size()))
        m_origin.erase(m_origin.begin() + position);
}

// Given 3 entries, Remove(1) and then Append leave origins {0, 2, -1}, which invert to {0, -1, 1}.
std::vector<int> ListIndexRemap::OldToNew() const
{
    std::vector<int> map(m_givenCount, -1);
    for (int now = 0; now < static_cast<int>(m_origin.size()); ++now)
        if (m_origin[now] >= 0)
            map[m_origin[now]] = now;
    return map;
}

int RemapIndex(int index, const std::vector<int>& oldToNew)
{
    if (index < 0 || index >= static_cast<int>(oldToNew.size()))
        return index;
    return oldToNew[index];
}

void RemapTimeSchedules(std::vector<AccountRecord>& accounts, const std::vector<int>& oldToNew)
{
    for (AccountRecord& account : accounts)
        account.TimeSchedule = RemapIndex(account.TimeSchedule, oldToNew);
}

void RemapWebFilters(std::vector<AccountRecord>& accounts, const std::vector<int>& oldToNew)
{
    for (AccountRecord& account : accounts)
        account.WebFilter = RemapIndex(account.WebFilter, oldToNew);
}

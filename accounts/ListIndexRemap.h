#pragma once
// Accounts refer to time schedules and web filters by their position in the store's lists.
// When an editor deletes entries the positions behind them move; the editor hands back, for
// every position of the list it was given, the entry's new position or -1 when it was
// deleted, and the accounts are renumbered with it so that none keeps a stale reference.
#include <vector>

#include "accounts/AccountRecord.h"

// Tracks where the entries of a list given to an editor end up.
class ListIndexRemap {
public:
    // The list as given holds count entries, each at its own position.
    explicit ListIndexRemap(int count = 0);

    // An entry was appended (it was not in the list as given).
    void Append() { m_origin.push_back(-1); }
    // The entry at position is gone; the ones behind it move one position down.
    void Remove(int position);

    // For every position of the list as given: its new position, or -1 when deleted.
    std::vector<int> OldToNew() const;

private:
    int m_givenCount = 0;
    std::vector<int> m_origin; // per current entry: its position as given, or -1 when new
};

// References through the remap; -1 (none) stays -1, and a reference outside the map (already
// stale before the edit) is left as it was.
int RemapIndex(int index, const std::vector<int>& oldToNew);
void RemapTimeSchedules(std::vector<AccountRecord>& accounts, const std::vector<int>& oldToNew);
void RemapWebFilters(std::vector<AccountRecord>& accounts, const std::vector<int>& oldToNew);

/*
 * Checks that accounts keep pointing at the right list entry after the list is edited. The remap
 * turns a run of appends and removals into a table from old position to new, with -1 for a deleted
 * entry. Two functions then apply such a table to the indices stored in the accounts; their test
 * uses hand-written tables.
 */
#include "accounts/ListIndexRemap.h"

#include <gtest/gtest.h>

namespace {

TEST(ListIndexRemap, DeletionsAndAppendsGiveEachGivenEntryItsNewPosition)
{
    struct Case {
        const char* meaning;
        int given;
        std::vector<std::pair<char, int>> steps; // 'a' append, 'r' remove at position
        std::vector<int> expected;
    };
    // A removal position refers to the list as it stands at that step. With three given entries,
    // an append lands at 3, so removing 3 and then 0 leaves {-1, 0, 1}.
    const Case cases[] = {
        {"nothing changed", 3, {}, {0, 1, 2}},
        {"middle deleted", 3, {{'r', 1}}, {0, -1, 1}},
        {"first deleted", 3, {{'r', 0}}, {-1, 0, 1}},
        {"appended then deleted", 2, {{'a', 0}, {'r', 2}}, {0, 1}},
        {"new one deleted before an old one", 3, {{'a', 0}, {'r', 3}, {'r', 0}}, {-1, 0, 1}},
        {"all deleted", 2, {{'r', 0}, {'r', 0}}, {-1, -1}},
        {"out of range remove is ignored", 2, {{'r', 5}}, {0, 1}},
        {"empty list", 0, {{'a', 0}}, {}},
    };
    for (const Case& c : cases) {
        ListIndexRemap remap(c.given);
        for (auto [kind, position] : c.steps)
            kind == 'a' ? remap.Append() : remap.Remove(position);
        EXPECT_EQ(remap.OldToNew(), c.expected) << c.meaning;
    }
}

TEST(ListIndexRemap, AccountsFollowTheirScheduleAndFilter)
{
    std::vector<AccountRecord> accounts(5);
    const int schedules[] = {-1, 0, 1, 2, 7};
    const int filters[] = {2, 1, 0, -1, 3};
    for (int i = 0; i < 5; ++i) {
        accounts[i].TimeSchedule = schedules[i];
        accounts[i].WebFilter = filters[i];
    }
    // Index 2 becomes 1 and index 1, deleted, becomes -1.
    RemapTimeSchedules(accounts, {0, -1, 1});
    RemapWebFilters(accounts, {-1, 0, 1});
    const int expectedSchedules[] = {-1, 0, -1, 1, 7}; // 7 was stale before: left alone
    const int expectedFilters[] = {1, 0, -1, -1, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(accounts[i].TimeSchedule, expectedSchedules[i]) << i;
        EXPECT_EQ(accounts[i].WebFilter, expectedFilters[i]) << i;
    }
}

} // namespace

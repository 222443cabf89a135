/*
 * Finds a fixed English text by its number with a binary search over a table built at compile
 * time. Nothing is allocated or changed, so calls need no locking.
 */
#include "core/StringTable.h"

#include <algorithm>
#include <array>

namespace {

// The text is a view of a string literal, so what callers receive stays valid for the whole run.
struct StringTableEntry {
    int id;
    std::string_view text;
};

// Sorted by id. Texts split at '|' (or ';') fill toolbars, tabs, lists and column headers.
constexpr std::array<StringTableEntry, 15> g_StringTable{{
    {102, "User Name|IP Address|MAC Address|Connections|Bandwidth|Enable|Group|Belongs Group|"
          "Time|Web Filter|Time Schedule|Auth Mode"},
    {103, "Windows sockets initiation failed."},
    {106, "HOMEPAGE"},
    {107, "Start|Stop|Options|Account|Monitor|Hide|Help|"},
    {111, "Are you sure to close Tarvixo?"},
    {115, "User already exists or User/IP/MAC length is illegal!"},
    {118, "Are you sure to delete this account?"},
    {120, "Time|User Name|IP Address|Action|"},
    {121, "Please select log file path:"},
    {122, "Are you sure to delete all the logs?"},
    {123, "Permit All|Permit Only|"},
    {124, "IP Address|MAC Address|User/Password|User/Password + IP|User/Password + MAC|"},
    {130, "Type|Dest Host|Dest Port|Source Host|Local Port|Change Host"},
    {133, "Start Day;Start Time;URL"},
    {135, "Do you want to stop?"},
}};

} // namespace

std::string_view GetStringTableText(int id)
{
    // The search relies on the ascending ids; an entry out of order could become impossible to
    // find.
    const auto it = std::lower_bound(g_StringTable.begin(), g_StringTable.end(), id,
                                     [](const StringTableEntry& e, int key) { return e.id < key; });
    // lower_bound gives the first id not below the one asked for: 104 lands on 106, and the
    // comparison turns that into an empty result.
    return it != g_StringTable.end() && it->id == id ? it->text : std::string_view();
}

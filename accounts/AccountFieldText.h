#pragma once
// How account fields read as text: the cells of the account list (also what the CSV export and
// the MAC list write), the address range, the remaining time, the bandwidth in KB/s and the
// automatic name of a new account.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountRecord.h"

inline constexpr int ACCOUNT_COLUMN_COUNT = 12;
// Column numbers of the account list.
enum AccountColumn : int {
    ACCOUNT_COLUMN_NAME = 0,
    ACCOUNT_COLUMN_IP = 1,
    ACCOUNT_COLUMN_MAC = 2,
    ACCOUNT_COLUMN_CONNECTIONS = 3,
    ACCOUNT_COLUMN_BANDWIDTH = 4,
};

// The twelve cells of an account's row: name, addresses, MAC, connections, "down/up" bytes,
// enable, group, the group it belongs to, the disable time, the filter and schedule names (empty
// for none or a reference past the list) and the identification methods ("IP + MAC", ...).
std::vector<std::string> AccountRowTexts(const AccountRecord& account,
                                         const std::vector<TimeScheduleRecord>& schedules,
                                         const std::vector<WebFilterRecord>& filters);

// "a.b.c.d", "low-high", or empty when both ends have all bits set (no address given).
std::string AccountAddressText(const AccountRecord& account);
// One address, or two joined by '-' (split at the first '-'); an empty or unreadable part
// gives all bits set.
void ParseAccountAddressText(std::string_view text, std::uint32_t& lowNet, std::uint32_t& highNet);

// Remaining time as "days:hh:mm" (seconds dropped).
std::string FormatLeftTime(std::uint64_t milliseconds);
// "minutes", "hours:minutes" or "days:hours:minutes"; empty pieces are skipped and each piece
// counts its leading (signed) digits only. A negative total gives 0.
std::uint64_t ParseLeftTime(std::string_view text);

// Bytes per second shown as KB/s (-1 and 0 as they are), and back.
int BandwidthToKilobytes(int bytesPerSecond);
int KilobytesToBandwidth(int kilobytesPerSecond);

// "User-001", "User-002", ...: the first number from start + 1 up whose name no account has
// (compared without regard to case).
std::string AutomaticUserName(const std::vector<AccountRecord>& accounts, int start);

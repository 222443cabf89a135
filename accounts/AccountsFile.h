#pragma once
// The "AccInfo.ini" format: the text the store writes, and the readers of its sections.
// Sections in order: [System], [Filter%03d]..., [Time%03d]..., [User%03d]...; CR LF line ends,
// no blanks around '=', values as held (CR and LF dropped, so a value cannot split a line).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountRecord.h"

class IniKeyMap;
namespace platform {
class IniDocument;
}

struct AccountsFileSystem {
    int UserCount = 0;
    int AuthModel = 0;
    int AuthType = 0;
    int WebFilterCount = 0;
    int TimeScheduleCount = 0;
};

// An address in network byte order from its strict dotted-decimal text (its text is
// platform::FormatIPv4). An empty or malformed text gives 255.255.255.255.
std::uint32_t TextToIpv4(std::string_view text);

// The whole file text. Returns 0 (and leaves text empty) when a password cannot be stored in
// its scrambled form, so that a save never silently drops a password.
int BuildAccountsFileText(int authModel, int authType, const std::vector<WebFilterRecord>& filters,
                          const std::vector<TimeScheduleRecord>& schedules,
                          const std::vector<AccountRecord>& accounts, std::string& text);

// [System] through the profile rules (case-insensitive names, wrapping integers, default 0).
AccountsFileSystem ReadAccountsFileSystem(const platform::IniDocument& doc);

// Reads section "User%03d" of the given number (from 1) into rec with the reader's defaults.
// DisableDateTime keeps rec's value when the key is missing. LeftTime is not read here.
void ReadUserSection(const IniKeyMap& map, int number, int webFilterCount, int timeScheduleCount,
                     AccountRecord& rec);
// Sections "Time%03d" and "Filter%03d" through the profile rules; PreparedSiteList stays empty.
TimeScheduleRecord ReadTimeSection(const platform::IniDocument& doc, int number);
WebFilterRecord ReadFilterSection(const platform::IniDocument& doc, int number);

// "Filter001", "Time001", "User001", ..., "User1000".
std::string AccountsFileSectionName(std::string_view prefix, int number);

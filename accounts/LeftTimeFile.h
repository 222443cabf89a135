#pragma once
// "LeftTime.ini": section [LeftTime], key = UserName, value = remaining milliseconds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountRecord.h"

namespace platform {
class IniDocument;
}

// The whole file for the accounts in list order, every account listed whatever its
// EnableLeftTime: "[LeftTime]\r\n" then "name=ms\r\n" lines.
std::string BuildLeftTimeText(const std::vector<AccountRecord>& accounts);
// Replaces the file atomically (created 0600). 1 on success, 0 when it could not be written.
int WriteLeftTimeFile(const std::string& path, const std::vector<AccountRecord>& accounts);

// Entry by entry through the INI layer (one atomic update), for accounts whose EnableLeftTime
// is set; other entries of the file stay.
int WriteLeftTimeEntries(const std::string& path, const std::vector<AccountRecord>& accounts);
// One entry, e.g. "0" when an account's time has run out.
int WriteLeftTimeEntry(const std::string& path, std::string_view userName, std::uint64_t ms);

// The entry of a user (keys compared without case); a missing entry reads as 0, and so does a
// negative one, which no writer produces.
std::uint64_t ReadLeftTime(const platform::IniDocument& doc, std::string_view userName);
std::uint64_t ReadLeftTime(const std::string& path, std::string_view userName);

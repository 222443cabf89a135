// Any bytes as the account file, read as the account service reads it at start.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/AccountRecord.h"
#include "accounts/AccountsFile.h"
#include "accounts/IniKeyMap.h"
#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const platform::IniDocument doc = platform::IniDocument::Parse(bytes);
    const AccountsFileSystem system = ReadAccountsFileSystem(doc);
    IniKeyMap map;
    map.ParseText(bytes);
    // The counts come from the file: bounded here as the service bounds them.
    const int users = std::clamp(system.UserCount, 0, 16);
    for (int i = 1; i <= users; ++i) {
        AccountRecord record;
        ReadUserSection(map, i, system.WebFilterCount, system.TimeScheduleCount, record);
    }
    for (int i = 1; i <= std::clamp(system.WebFilterCount, 0, 16); ++i)
        ReadFilterSection(doc, i);
    for (int i = 1; i <= std::clamp(system.TimeScheduleCount, 0, 16); ++i)
        ReadTimeSection(doc, i);
    return 0;
}

/*
 * Converts account fields between their stored values and the text a person reads or types.
 * Addresses, remaining time and bandwidth have a function for each direction; AccountRowTexts
 * gathers a whole account into one row of texts, and AutomaticUserName finds a free name. Nothing
 * here keeps state between calls. Remaining time loses its seconds on the way to text, so reading
 * it back can give up to a minute less.
 */
#include "accounts/AccountFieldText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/AsciiText.h"
#include "platform/NetAddress.h"

namespace {

constexpr std::uint32_t NoAddress = platform::IPV4_NONE;

std::uint32_t ParseAddressPart(std::string_view text)
{
    std::string part(text);
    while (!part.empty() && part.front() == ' ')
        part.erase(part.begin());
    while (!part.empty() && part.back() == ' ')
        part.pop_back();
    return part.empty() ? NoAddress : platform::ParseDottedIPv4(part);
}

// The leading decimal number of a piece (an optional sign, then digits); 0 when none.
std::int64_t LeadingNumber(std::string_view piece)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < piece.size() && (piece[at] == '-' || piece[at] == '+'))
        negative = piece[at++] == '-';
    std::int64_t value = 0;
    // Below this limit one more digit cannot overflow. Once the value reaches it, further digits
    // are passed over and the value stays as it is.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10 - 9;
    for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9'; ++at)
        value = value < limit ? value * 10 + (piece[at] - '0') : value;
    return negative ? -value : value;
}

// Adds count * unit, held within -max to max. Each bound is tested by division or subtraction
// before the arithmetic, since signed overflow is undefined. The unit must be positive.
std::int64_t SaturatingAdd(std::int64_t total, std::int64_t count, std::int64_t unit)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    if (count > max / unit)
        return max;
    if (count < -(max / unit))
        return -max;
    const std::int64_t part = count * unit;
    if (part > 0 && total > max - part)
        return max;
    if (part < 0 && total < -max - part)
        return -max;
    return total + part;
}

} // namespace

std::string AccountAddressText(const AccountRecord& account)
{
    // Equal bounds are shown as a single address, and NoAddress in both as empty text, which
    // ParseAccountAddressText turns back into NoAddress for both.
    if (account.IPAddressLow == account.IPAddressHigh)
        return account.IPAddressLow == NoAddress ? std::string()
                                                 : platform::FormatIPv4(account.IPAddressLow);
    return platform::FormatIPv4(account.IPAddressLow) + "-" +
           platform::FormatIPv4(account.IPAddressHigh);
}

void ParseAccountAddressText(std::string_view text, std::uint32_t& lowNet, std::uint32_t& highNet)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        lowNet = highNet = ParseAddressPart(text);
        return;
    }
    lowNet = ParseAddressPart(text.substr(0, dash));
    highNet = ParseAddressPart(text.substr(dash + 1));
}

std::vector<std::string> AccountRowTexts(const AccountRecord& account,
                                         const std::vector<TimeScheduleRecord>& schedules,
                                         const std::vector<WebFilterRecord>& filters)
{
    // An index outside the list, such as -1, gives an empty text instead of a name.
    auto listed = [](int index, const auto& list) -> std::string {
        return index >= 0 && index < static_cast<int>(list.size()) ? list[index].Name.str()
                                                                   : std::string();
    };
    std::string authMode;
    auto addMode = [&](const char* mode) {
        // The separator comes only before a second or later mode, as in "IP + UserPass".
        authMode += authMode.empty() ? mode : std::string(" + ") + mode;
    };
    if (account.EnableIPAddress)
        addMode("IP");
    if (account.EnableMACAddress)
        addMode("MAC");
    if (account.EnableUserPassword)
        addMode("UserPass");
    return {
        account.UserName.str(),
        AccountAddressText(account),
        account.MACAddress.str(),
        std::to_string(account.MaxConn),
        std::to_string(account.BandWidth) + "/" + std::to_string(account.BandWidth2),
        std::to_string(account.Enable),
        std::to_string(account.IsGroup),
        account.BelongsGroup ? account.BelongsGroupName.str() : std::string(),
        account.DisableDateTime.str(),
        listed(account.WebFilter, filters),
        listed(account.TimeSchedule, schedules),
        authMode,
    };
}

std::string FormatLeftTime(std::uint64_t milliseconds)
{
    const std::uint32_t seconds = static_cast<std::uint32_t>(milliseconds / 1000);
    char text[32];
    // Days, hours and minutes: 93780000 ms is 93780 s, which gives 1 day, 2 hours and 3 minutes,
    // "1:02:03".
    std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 86400, seconds % 86400 / 3600,
                  seconds % 3600 / 60);
    return text;
}

std::uint64_t ParseLeftTime(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t colon = std::min(text.find(':', start), text.size());
        // Empty pieces are dropped, so "1::5" reads like "1:5".
        if (colon > start)
            pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    static constexpr std::int64_t Units[] = {60000, 3600000, 86400000};
    std::int64_t total = 0;
    // Pieces count from the right, so a lone number means minutes. "1:02:03" gives 180000 +
    // 7200000 + 86400000 = 93780000 ms. Anything left of the days is ignored.
    for (std::size_t i = 0; i < pieces.size() && i < 3; ++i)
        total = SaturatingAdd(total, LeadingNumber(pieces[pieces.size() - 1 - i]), Units[i]);
    return total > 0 ? static_cast<std::uint64_t>(total) : 0;
}

int BandwidthToKilobytes(int bytesPerSecond)
{
    // The division drops the remainder, so 2047 becomes 1; zero and negative values pass through
    // unchanged.
    return bytesPerSecond > 0 ? bytesPerSecond / 1024 : bytesPerSecond;
}

int KilobytesToBandwidth(int kilobytesPerSecond)
{
    if (kilobytesPerSecond < 0)
        return kilobytesPerSecond;
    // The largest value whose product still fits an int: 2097151 * 1024 = 2147482624. Larger input
    // is cut to it.
    constexpr int max = std::numeric_limits<int>::max() / 1024;
    return (kilobytesPerSecond > max ? max : kilobytesPerSecond) * 1024;
}

std::string AutomaticUserName(const std::vector<AccountRecord>& accounts, int start)
{
    // Counting in long long keeps n + 1 from overflowing when start is the largest int. The loop
    // ends because a finite list can take only so many names.
    for (long long n = start < 0 ? 0 : start;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "User-%03lld", n + 1);
        bool taken = false;
        for (const AccountRecord& account : accounts)
            if (EqualsNoCase(account.UserName, name)) {
                taken = true;
                break;
            }
        if (!taken)
            return name;
    }
}

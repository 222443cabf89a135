/*
 * Converts between the store's records and the sectioned key=value text of the account file.
 * BuildAccountsFileText writes a [System] section with the counts, then numbered filter, schedule
 * and user sections, and converts the finished text to ANSI. Reading goes the other way in pieces:
 * ReadAccountsFileSystem gives the counts, and the caller then asks for each section by its
 * number, starting at 1. User sections come from an IniKeyMap, the rest from the IniDocument, and
 * absent keys get defaults that can differ from those of a new record.
 */
#include "accounts/AccountsFile.h"

#include <cstdio>
#include <cstring>

#include "accounts/IniKeyMap.h"
#include "core/PasswordScramble.h"
#include "core/TextConvert.h"
#include "platform/IniFile.h"
#include "platform/NetAddress.h"

namespace {

constexpr std::uint32_t NoAddress = 0xFFFFFFFFu;

// Appends to a string it only refers to, which must outlive the builder.
class FileTextBuilder {
public:
    explicit FileTextBuilder(std::string& text) : m_text(text) {}

    void Section(std::string_view prefix, int number)
    {
        m_text += '[';
        m_text += AccountsFileSectionName(prefix, number);
        m_text += "]\r\n";
    }
    void Header(std::string_view name)
    {
        m_text += '[';
        m_text += name;
        m_text += "]\r\n";
    }
    void Text(std::string_view key, std::string_view value)
    {
        m_text += key;
        m_text += '=';
        // A line break inside a value would end its line early, and the rest would be read as a
        // key or section of its own.
        m_text += RemoveLineBreaks(value);
        m_text += "\r\n";
    }
    void Int(std::string_view key, int value) { Text(key, std::to_string(value)); }
    void Unsigned(std::string_view key, std::uint32_t value) { Text(key, std::to_string(value)); }
    void Switch(std::string_view key, int value) { Text(key, value ? "1" : "0"); }

private:
    std::string& m_text;
};

// PreparedSiteList is left out, being derived from SiteFilter.
void WriteFilter(FileTextBuilder& out, const WebFilterRecord& filter)
{
    out.Text("Name", filter.Name);
    out.Int("EnableContentFilter", filter.EnableContentFilter);
    out.Int("EnableSiteFilter", filter.EnableSiteFilter);
    out.Int("EnableURLFilter", filter.EnableURLFilter);
    out.Int("SiteFilterModel", filter.SiteFilterModel);
    out.Text("ContentFilter", filter.ContentFilter);
    out.Text("SiteFilter", filter.SiteFilter);
    out.Text("URLFilter", filter.URLFilter);
    out.Text("DNSFilter", filter.DNSFilter);
}

void WriteSchedule(FileTextBuilder& out, const TimeScheduleRecord& schedule)
{
    out.Text("Name", schedule.Name);
    for (int day = 0; day < 7; ++day) {
        out.Text(std::to_string(day), schedule.DayRanges[day]);
        // Written unsigned, so a mask of -1 appears as 4294967295.
        out.Unsigned("Mask" + std::to_string(day), static_cast<std::uint32_t>(schedule.Mask[day]));
    }
}

// False means the password could not be scrambled, and the caller then gives up the whole text.
// The traffic counters, QuotaUsed and LeftTime are not among the keys written here.
bool WriteAccount(FileTextBuilder& out, const AccountRecord& rec)
{
    std::string scrambled;
    // An empty password skips the scrambler and is written as an empty value.
    if (!rec.Password.empty()) {
        bool ok = false;
        scrambled = ScramblePassword(rec.Password, &ok);
        if (!ok)
            return false;
    }
    out.Text("UserName", rec.UserName);
    out.Text("Password", scrambled);
    out.Text("MACAddress", rec.MACAddress);
    out.Text("IPAddressLow", platform::FormatIPv4(rec.IPAddressLow));
    out.Text("IPAddressHigh", platform::FormatIPv4(rec.IPAddressHigh));
    out.Unsigned("ServiceMask", rec.ServiceMask);
    out.Int("MaxConn", rec.MaxConn);
    out.Int("BandWidth", rec.BandWidth);
    out.Int("BandWidth2", rec.BandWidth2);
    out.Int("WebFilter", rec.WebFilter);
    out.Int("TimeSchedule", rec.TimeSchedule);
    // These three keep their number as it is, while the Switch keys below reduce any nonzero value
    // to 1.
    out.Int("EnableUserPassword", rec.EnableUserPassword);
    out.Int("EnableIPAddress", rec.EnableIPAddress);
    out.Int("EnableMACAddress", rec.EnableMACAddress);
    out.Switch("Enable", rec.Enable);
    out.Switch("BelongsGroup", rec.BelongsGroup);
    out.Text("BelongsGroupName", rec.BelongsGroupName);
    out.Switch("IsGroup", rec.IsGroup);
    out.Switch("AutoDisable", rec.AutoDisable);
    out.Text("DisableDateTime", rec.DisableDateTime);
    out.Switch("EnableLeftTime", rec.EnableLeftTime);
    out.Switch("EnableBandwidthQuota", rec.EnableBandwidthQuota);
    out.Int("BandwidthQuota", rec.BandwidthQuota);
    out.Int("BandwidthQuotaPeriod", rec.BandwidthQuotaPeriod);
    out.Text("OutgoingIP", rec.OutgoingIP);
    return true;
}

// A user key as an integer; the default when the key is absent or empty.
int UserInt(const IniKeyMap& map, const std::string& section, std::string_view key,
            int defaultValue)
{
    // An empty value counts as absent: "MaxConn=" gives the default -1, not 0.
    const std::string value = map.Get(section, key);
    return value.empty() ? defaultValue : ParseSaturatedInt(value);
}

std::string ProfileText(const platform::IniDocument& doc, const std::string& section,
                        std::string_view key, std::string_view defaultValue, size_t maxUnits)
{
    return CutToUtf16Units(doc.GetString(section, key, defaultValue), maxUnits);
}

} // namespace

std::uint32_t TextToIpv4(std::string_view text)
{
    unsigned char octets[4];
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return NoAddress;
            ++pos;
        }
        unsigned value = 0;
        size_t digits = 0;
        // Reading up to four digits lets the check below see that a part is too long, and keeps
        // value at 9999 or less, so it cannot overflow.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return NoAddress;
        octets[part] = static_cast<unsigned char>(value);
    }
    if (pos != text.size())
        return NoAddress;
    std::uint32_t address;
    // Copying the octets in text order yields network byte order on any host.
    std::memcpy(&address, octets, 4);
    return address;
}

// Three digits are a minimum, not a limit: 7 gives "User007" and 1000 gives "User1000".
std::string AccountsFileSectionName(std::string_view prefix, int number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return std::string(prefix) + digits;
}

// Returns 1 with the complete text, or 0 with an empty one. The counts come from the vectors, so
// they agree with the sections that follow.
int BuildAccountsFileText(int authModel, int authType, const std::vector<WebFilterRecord>& filters,
                          const std::vector<TimeScheduleRecord>& schedules,
                          const std::vector<AccountRecord>& accounts, std::string& text)
{
    text.clear();
    // An estimate that saves regrowth, not a limit: 100 accounts reserve 60256 bytes.
    text.reserve(256 + accounts.size() * 600);
    FileTextBuilder out(text);
    out.Header("System");
    out.Int("UserCount", static_cast<int>(accounts.size()));
    out.Int("AuthModel", authModel);
    out.Int("AuthType", authType);
    out.Int("WebFilterCount", static_cast<int>(filters.size()));
    out.Int("TimeScheduleCount", static_cast<int>(schedules.size()));
    for (size_t i = 0; i < filters.size(); ++i) {
        out.Section("Filter", static_cast<int>(i + 1));
        WriteFilter(out, filters[i]);
    }
    for (size_t i = 0; i < schedules.size(); ++i) {
        out.Section("Time", static_cast<int>(i + 1));
        WriteSchedule(out, schedules[i]);
    }
    for (size_t i = 0; i < accounts.size(); ++i) {
        out.Section("User", static_cast<int>(i + 1));
        if (!WriteAccount(out, accounts[i])) {
            // Clearing the partial text keeps a caller from storing a file that lacks some of its
            // accounts.
            text.clear();
            return 0;
        }
    }
    // Converted once, after the last section, so the builder handles one encoding throughout.
    text = TextToAnsi(text);
    return 1;
}

// The counts are returned as read, without a range check; a caller must check them before looping,
// as CheckAccountFileText does. An absent AuthModel or AuthType reads as 0, which is PERMIT_ALL or
// AUTH_IP.
AccountsFileSystem ReadAccountsFileSystem(const platform::IniDocument& doc)
{
    AccountsFileSystem system;
    system.UserCount = doc.GetInt("System", "UserCount", 0);
    system.AuthModel = doc.GetInt("System", "AuthModel", 0);
    system.AuthType = doc.GetInt("System", "AuthType", 0);
    system.TimeScheduleCount = doc.GetInt("System", "TimeScheduleCount", 0);
    system.WebFilterCount = doc.GetInt("System", "WebFilterCount", 0);
    return system;
}

// Fills rec in place. Fields without a key here, such as the counters and LeftTime, keep what the
// caller passed in.
void ReadUserSection(const IniKeyMap& map, int number, int webFilterCount, int timeScheduleCount,
                     AccountRecord& rec)
{
    const std::string section = AccountsFileSectionName("User", number);
    rec.UserName = map.Get(section, "UserName");
    rec.Password = UnscramblePassword(map.Get(section, "Password"));
    rec.MACAddress = map.Get(section, "MACAddress");
    // An absent or unreadable address becomes all bits set; with both ends so, the account has no
    // address.
    rec.IPAddressLow = TextToIpv4(map.Get(section, "IPAddressLow"));
    rec.IPAddressHigh = TextToIpv4(map.Get(section, "IPAddressHigh"));
    const std::string outgoing = map.Get(section, "OutgoingIP");
    rec.OutgoingIP = outgoing.empty() ? std::string("0.0.0.0") : outgoing;
    // An absent mask means no service at all, unlike the SERVICE_ALL of a new record.
    rec.ServiceMask = static_cast<std::uint32_t>(UserInt(map, section, "ServiceMask", 0));
    rec.MaxConn = UserInt(map, section, "MaxConn", -1);
    rec.BandWidth = UserInt(map, section, "BandWidth", -1);
    rec.BandWidth2 = UserInt(map, section, "BandWidth2", -1);
    rec.WebFilter = UserInt(map, section, "WebFilter", -1);
    // References count from 0: with two filters, 1 is kept and 2 becomes -1, so a shortened list
    // leaves no reference past its end.
    if (rec.WebFilter >= webFilterCount)
        rec.WebFilter = -1;
    rec.TimeSchedule = UserInt(map, section, "TimeSchedule", -1);
    if (rec.TimeSchedule >= timeScheduleCount)
        rec.TimeSchedule = -1;
    rec.EnableUserPassword = UserInt(map, section, "EnableUserPassword", 0);
    rec.EnableIPAddress = UserInt(map, section, "EnableIPAddress", 0);
    rec.EnableMACAddress = UserInt(map, section, "EnableMACAddress", 0);
    rec.Enable = UserInt(map, section, "Enable", 1);
    rec.BelongsGroup = UserInt(map, section, "BelongsGroup", 0);
    rec.BelongsGroupName = map.Get(section, "BelongsGroupName");
    rec.IsGroup = UserInt(map, section, "IsGroup", 0);
    rec.AutoDisable = UserInt(map, section, "AutoDisable", 0);
    const std::string disable = map.Get(section, "DisableDateTime");
    // Without the key the record keeps its date, which for a fresh one is the time of
    // construction.
    if (!disable.empty())
        rec.DisableDateTime = disable;
    rec.EnableLeftTime = UserInt(map, section, "EnableLeftTime", 0);
    rec.EnableBandwidthQuota = UserInt(map, section, "EnableBandwidthQuota", 0);
    rec.BandwidthQuota = UserInt(map, section, "BandwidthQuota", 0);
    // The period includes today, so the default of 1 covers today alone.
    rec.BandwidthQuotaPeriod = UserInt(map, section, "BandwidthQuotaPeriod", 1);
}

TimeScheduleRecord ReadTimeSection(const platform::IniDocument& doc, int number)
{
    const std::string section = AccountsFileSectionName("Time", number);
    TimeScheduleRecord schedule;
    schedule.Name = ProfileText(doc, section, "Name", "", 48);
    for (int day = 0; day < 7; ++day) {
        schedule.DayRanges[day] =
            ProfileText(doc, section, std::to_string(day), "00:00-24:00", 4095);
        schedule.Mask[day] = doc.GetInt(section, "Mask" + std::to_string(day), -1);
    }
    return schedule;
}

// An absent EnableSiteFilter or SiteFilterModel reads as 1, though a new record holds 0 in both.
// PreparedSiteList is still empty in the result.
WebFilterRecord ReadFilterSection(const platform::IniDocument& doc, int number)
{
    const std::string section = AccountsFileSectionName("Filter", number);
    WebFilterRecord filter;
    filter.Name = ProfileText(doc, section, "Name", "", 48);
    filter.EnableContentFilter = doc.GetInt(section, "EnableContentFilter", 0);
    filter.EnableSiteFilter = doc.GetInt(section, "EnableSiteFilter", 1);
    filter.EnableURLFilter = doc.GetInt(section, "EnableURLFilter", 0);
    filter.SiteFilterModel = doc.GetInt(section, "SiteFilterModel", 1);
    filter.ContentFilter = ProfileText(doc, section, "ContentFilter", "", 4095);
    filter.SiteFilter = ProfileText(doc, section, "SiteFilter", "", 4095);
    filter.DNSFilter = ProfileText(doc, section, "DNSFilter", "", 4095);
    filter.URLFilter = ProfileText(doc, section, "URLFilter", "", 4095);
    return filter;
}

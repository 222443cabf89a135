/*
 * Provides the helpers that account tests share: raw file access, a generated store and
 * comparisons of records. MakeGeneratedStore derives each value from the record's position, so
 * equal counts give equal stores and no random source is involved. A test can save such a store,
 * load it again and pass each pair of records to PersistedDifferences, which names the fields that
 * differ. The file helpers work on plain bytes and permission bits, so file contents can be
 * compared exactly.
 */
#include "AccountsFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/AccountsFile.h"

std::string ReadFileBytes(const std::string& path)
{
    // Binary mode keeps CR LF pairs as they are on each platform. A file that cannot be opened
    // gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // Old contents are discarded, and the stream is flushed and closed when it goes out of scope,
    // so the bytes can be read back once the function returns.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

unsigned FileMode(const std::string& path)
{
    // The mask keeps the nine read, write and execute bits and drops set-user-ID, set-group-ID and
    // sticky, so the result compares directly with an octal number such as 0600.
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
}

GeneratedStore MakeGeneratedStore(int accountCount, int scheduleCount, int filterCount)
{
    GeneratedStore store;
    for (int i = 0; i < filterCount; ++i) {
        WebFilterRecord f;
        f.Name = "Filter " + std::to_string(i);
        f.SiteFilter = "ads" + std::to_string(i) + ".example;tracker.example";
        // Even filters have no content words but are switched on two lines of flags below, odd
        // ones have words but are off, so text and flag must survive independently.
        f.ContentFilter = i % 2 ? "casino;poker" : "";
        f.URLFilter = "/banner" + std::to_string(i);
        f.DNSFilter = "10.0.0." + std::to_string(i + 1);
        f.EnableSiteFilter = i % 2;
        f.EnableContentFilter = (i + 1) % 2;
        f.EnableURLFilter = i % 3 == 0;
        f.SiteFilterModel = i % 2;
        store.filters.push_back(f);
    }
    for (int i = 0; i < scheduleCount; ++i) {
        TimeScheduleRecord s;
        s.Name = "Schedule " + std::to_string(i);
        for (int day = 0; day < 7; ++day) {
            // Odd days hold two ranges joined by a plus sign, even days one range over the whole
            // day.
            s.DayRanges[day] = day % 2 ? "08:00-12:00+13:00-18:00" : "00:00-24:00";
            // Day 0 gets -1, all bits set, to cover a negative mask; the others differ by day, for
            // example day 3 adds 12 to the SERVICE_WWW bits.
            s.Mask[day] = day == 0 ? -1 : static_cast<int>(SERVICE_WWW | (day << 2));
        }
        store.schedules.push_back(s);
    }
    // The first accounts are the groups: 120 accounts give 120 / 50 + 1 = 3, at positions 0 to 2.
    // The added 1 keeps the divisor in i % groups from being zero.
    const int groups = accountCount / 50 + 1;
    for (int i = 0; i < accountCount; ++i) {
        AccountRecord a;
        const bool isGroup = i < groups;
        a.IsGroup = isGroup;
        // Each seventh name, starting with the first, ends in a non-ASCII letter, so the encoding
        // of names is exercised too.
        a.UserName = (isGroup ? "group-" : "user-") + std::to_string(i) + (i % 7 ? "" : "-Müller");
        a.Password = i % 3 ? "pw" + std::to_string(i) : "";
        a.EnableUserPassword = i % 3 != 0;
        a.MACAddress = i % 4 ? "00a0c9" + std::to_string(100000 + i) : "";
        // Three of four accounts have a MAC address but only one of four uses it, so an address
        // also occurs with its flag off.
        a.EnableMACAddress = i % 4 == 1;
        // The remainder keeps the third number within 0 to 249; accounts 250 positions apart share
        // a range.
        const std::uint32_t low = TextToIpv4("192.168." + std::to_string(i % 250) + ".1");
        a.IPAddressLow = low;
        a.IPAddressHigh = TextToIpv4("192.168." + std::to_string(i % 250) + ".254");
        a.EnableIPAddress = i % 2;
        a.ServiceMask = static_cast<std::uint32_t>(i % 255);
        // Cycles through -1, 0, 1, 2 and 3, so the negative value and zero both occur.
        a.MaxConn = i % 5 - 1;
        a.BandWidth = i % 6 ? i * 1000 : -1;
        a.BandWidth2 = i % 7 ? i * 500 : -1;
        // Cycles through -1 and each valid position: with two filters the values are -1, 0, 1.
        // Without filters it stays -1, so no reference points past the end.
        a.WebFilter = filterCount ? i % (filterCount + 1) - 1 : -1;
        a.TimeSchedule = scheduleCount ? i % (scheduleCount + 1) - 1 : -1;
        a.Enable = i % 9 != 0;
        a.BelongsGroup = !isGroup && i % 2;
        a.BelongsGroupName = a.BelongsGroup ? "group-" + std::to_string(i % groups) : "";
        a.AutoDisable = i % 11 == 0;
        // The month runs from 1 to 9, so the fixed "0" before it always gives two digits.
        a.DisableDateTime = "2027-0" + std::to_string(i % 9 + 1) + "-15 12:30:00";
        a.EnableLeftTime = i % 5 == 0;
        // The added 7 keeps the value off round thousands, so rounding would show: account 5 gets
        // 5007, and account 0 gets 7 rather than zero.
        a.LeftTime = a.EnableLeftTime ? 1000u * static_cast<unsigned>(i) + 7 : 0;
        a.EnableBandwidthQuota = i % 4 == 0;
        a.BandwidthQuota = i % 4 == 0 ? 100 + i : 0;
        a.BandwidthQuotaPeriod = i % 40 + 1;
        a.OutgoingIP = i % 10 ? "0.0.0.0" : "10.0.0.1";
        store.accounts.push_back(a);
    }
    return store;
}

namespace {

// Gathers the names of unequal fields, each followed by a space; an empty result means that no
// compared field differs. Both values must have the same type, and only operator== is needed.
class DiffCollector {
public:
    template <typename T>
    void Field(const char* name, const T& a, const T& b)
    {
        if (!(a == b))
            m_out << name << " ";
    }
    std::string Result() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

} // namespace

// Only the fields listed here are compared, so a newly saved field goes unnoticed until it is
// added. Text fields are compared through str(), that is by their contents.
std::string PersistedDifferences(const AccountRecord& a, const AccountRecord& b)
{
    DiffCollector d;
    d.Field("UserName", a.UserName.str(), b.UserName.str());
    d.Field("Password", a.Password.str(), b.Password.str());
    d.Field("EnableUserPassword", a.EnableUserPassword, b.EnableUserPassword);
    d.Field("MACAddress", a.MACAddress.str(), b.MACAddress.str());
    d.Field("EnableMACAddress", a.EnableMACAddress, b.EnableMACAddress);
    d.Field("IPAddressLow", a.IPAddressLow, b.IPAddressLow);
    d.Field("IPAddressHigh", a.IPAddressHigh, b.IPAddressHigh);
    d.Field("EnableIPAddress", a.EnableIPAddress, b.EnableIPAddress);
    d.Field("ServiceMask", a.ServiceMask, b.ServiceMask);
    d.Field("MaxConn", a.MaxConn, b.MaxConn);
    d.Field("BandWidth", a.BandWidth, b.BandWidth);
    d.Field("BandWidth2", a.BandWidth2, b.BandWidth2);
    d.Field("WebFilter", a.WebFilter, b.WebFilter);
    d.Field("TimeSchedule", a.TimeSchedule, b.TimeSchedule);
    d.Field("Enable", a.Enable, b.Enable);
    d.Field("BelongsGroup", a.BelongsGroup, b.BelongsGroup);
    d.Field("BelongsGroupName", a.BelongsGroupName.str(), b.BelongsGroupName.str());
    d.Field("IsGroup", a.IsGroup, b.IsGroup);
    d.Field("AutoDisable", a.AutoDisable, b.AutoDisable);
    d.Field("DisableDateTime", a.DisableDateTime.str(), b.DisableDateTime.str());
    d.Field("EnableLeftTime", a.EnableLeftTime, b.EnableLeftTime);
    d.Field("LeftTime", a.LeftTime, b.LeftTime);
    d.Field("EnableBandwidthQuota", a.EnableBandwidthQuota, b.EnableBandwidthQuota);
    d.Field("BandwidthQuota", a.BandwidthQuota, b.BandwidthQuota);
    d.Field("BandwidthQuotaPeriod", a.BandwidthQuotaPeriod, b.BandwidthQuotaPeriod);
    d.Field("OutgoingIP", a.OutgoingIP.str(), b.OutgoingIP.str());
    return d.Result();
}

std::string PersistedDifferences(const TimeScheduleRecord& a, const TimeScheduleRecord& b)
{
    DiffCollector d;
    d.Field("Name", a.Name.str(), b.Name.str());
    // A name is repeated for each day that differs, so changed masks on two days give "Mask Mask
    // ".
    for (int day = 0; day < 7; ++day) {
        d.Field("DayRanges", a.DayRanges[day].str(), b.DayRanges[day].str());
        d.Field("Mask", a.Mask[day], b.Mask[day]);
    }
    return d.Result();
}

std::string PersistedDifferences(const WebFilterRecord& a, const WebFilterRecord& b)
{
    DiffCollector d;
    d.Field("Name", a.Name.str(), b.Name.str());
    d.Field("SiteFilter", a.SiteFilter.str(), b.SiteFilter.str());
    d.Field("ContentFilter", a.ContentFilter.str(), b.ContentFilter.str());
    d.Field("URLFilter", a.URLFilter.str(), b.URLFilter.str());
    d.Field("DNSFilter", a.DNSFilter.str(), b.DNSFilter.str());
    d.Field("EnableSiteFilter", a.EnableSiteFilter, b.EnableSiteFilter);
    d.Field("EnableContentFilter", a.EnableContentFilter, b.EnableContentFilter);
    d.Field("EnableURLFilter", a.EnableURLFilter, b.EnableURLFilter);
    d.Field("SiteFilterModel", a.SiteFilterModel, b.SiteFilterModel);
    return d.Result();
}

#pragma once
// The plain records of the account store: accounts and groups, weekly time schedules and web
// filters, with the constants that give their numeric fields a meaning. Records are values:
// copying one copies every text, PreparedSiteList included.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "accounts/BoundedText.h"

// Service bits of AccountRecord::ServiceMask and TimeScheduleRecord::Mask.
enum : std::uint32_t {
    SERVICE_WWW = 0x02,
    SERVICE_MAIL = 0x04,
    SERVICE_TELNET = 0x08,
    SERVICE_DIAL = 0x10,
    SERVICE_FTP = 0x20,
    SERVICE_SOCKS = 0x40,
    SERVICE_OTHERS = 0x80,
    SERVICE_ALL = 0xFE,
};

// Identification methods (the store's AuthType, the preset for new accounts).
enum : int {
    AUTH_IP = 0,
    AUTH_MAC = 1,
    AUTH_USER_PASSWORD = 2,
    AUTH_USER_PASSWORD_IP = 3,
    AUTH_USER_PASSWORD_MAC = 4,
    AUTH_IP_MAC = 5,
};

// Account models (the store's AuthModel).
enum : int {
    PERMIT_ALL = 0,
    PERMIT_ONLY = 1,
    PERMIT_ALL_BUT = 2, // never kept: read as PERMIT_ONLY
};

// A Password of exactly this text sends the record's logins to the system account check.
inline constexpr const char* WINDOWS_ACCOUNT_PASSWORD = "_DK_WKAV_JDIZ";

// Local date and time in the form every account file and comparison uses:
// "YYYY-MM-DD hh:mm:ss".
std::string FormatLocalDateTime(std::time_t t);

struct AccountRecord {
    AccountRecord(); // DisableDateTime = local time of construction (from the injected clock)

    BoundedText<256> UserName;
    BoundedText<48> Password; // plain text in memory, scrambled in the file
    int EnableUserPassword = 0;
    BoundedText<13> MACAddress;
    int EnableMACAddress = 0;
    std::uint32_t IPAddressLow = 0;  // network byte order
    std::uint32_t IPAddressHigh = 0; // network byte order, inclusive
    int EnableIPAddress = 0;
    std::uint32_t ServiceMask = SERVICE_ALL;
    int MaxConn = -1;
    int BandWidth = -1;  // received direction, bytes/s
    int BandWidth2 = -1; // sent direction, bytes/s
    int WebFilter = -1;
    int TimeSchedule = -1;
    std::int64_t ReceivedToday = 0;
    std::int64_t SentToday = 0;
    // Monotonic milliseconds of the clock (64-bit, so they never wrap).
    std::uint64_t LastReceiveTick = 0;
    std::uint64_t LastSendTick = 0;
    std::int64_t BandwidthSnapshot = 0;
    int Enable = 1;
    int BelongsGroup = 0;
    BoundedText<256> BelongsGroupName;
    int IsGroup = 0;
    int AutoDisable = 0;
    BoundedText<19> DisableDateTime;
    int EnableLeftTime = 0;
    std::uint64_t LeftTime = 0; // milliseconds
    int EnableBandwidthQuota = 0;
    int BandwidthQuota = 0;       // MiB over the period
    int BandwidthQuotaPeriod = 0; // days, today included
    std::int64_t QuotaUsed = 0;   // bytes of the previous days of the period
    BoundedText<4096> OutgoingIP;

    bool IsWindowsAccount() const { return Password == WINDOWS_ACCOUNT_PASSWORD; }
};

// The identification switches a new account gets for the store's AuthType: the address for
// AUTH_IP, AUTH_USER_PASSWORD_IP and AUTH_IP_MAC, the MAC for AUTH_MAC,
// AUTH_USER_PASSWORD_MAC and AUTH_IP_MAC, the password for the three password types.
void ApplyAuthTypePreset(AccountRecord& account, int authType);

struct TimeScheduleRecord {
    TimeScheduleRecord() { Mask.fill(-1); }

    BoundedText<48> Name;
    std::array<BoundedText<4096>, 7> DayRanges; // index 0 Sunday .. 6 Saturday
    std::array<int, 7> Mask{};                  // -1: the day's periods apply to every service
};

struct WebFilterRecord {
    BoundedText<48> Name;
    BoundedText<4098> SiteFilter; // ';'-separated sites or the path of a list file
    std::string PreparedSiteList; // the list in force; rebuilt by the store's Load and Save
    BoundedText<4096> ContentFilter;
    BoundedText<4096> URLFilter;
    BoundedText<4096> DNSFilter;
    int EnableSiteFilter = 0;
    int EnableContentFilter = 0;
    int EnableURLFilter = 0;
    int SiteFilterModel = 0; // 1: forbidden sites, 0: the only permitted sites
};

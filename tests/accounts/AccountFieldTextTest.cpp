/*
 * Pins the conversions between an account's stored values and the text shown for them: remaining
 * time, address range, bandwidth, the row of an account list and automatic user names. Most tests
 * run in both directions, text to value and value back to text, so a change to a parser usually
 * needs the matching change in its formatter. The tables hold malformed input next to good input,
 * because the parsers return a value for any text and report no error. The functions work only on
 * their arguments, so the tests need no store and no files.
 */
#include "accounts/AccountFieldText.h"

#include <gtest/gtest.h>

#include "platform/NetAddress.h"

namespace {

TEST(AccountFieldText, RemainingTimeReadsMinutesHoursAndDaysFromTheRight)
{
    struct Case {
        const char* text;
        std::uint64_t ms;
    };
    // Parts count from the right as minutes, hours and days, and a fourth part is ignored:
    // "2:3:4:5" is 3 days, 4 hours and 5 minutes, 273900000 ms. Empty parts do not take a place,
    // so "1::30" equals "1:30". A negative part is subtracted, which leaves 30 minutes for
    // "1:-30", while a total below zero becomes 0. Digits before letters still count, and a huge
    // number stops at the largest signed 64-bit value.
    const Case cases[] = {
        {"90", 5400000},
        {"1:30", 5400000},
        {"0:01:30", 5400000},
        {"1:0:0", 86400000},
        {"", 0},
        {"a:5", 300000},
        {"1::30", 5400000},
        {":45:", 2700000},
        {"2:3:4:5", 273900000},
        {"-5", 0},
        {"1:-30", 1800000},
        {"12abc:07", 43620000},
        {"99999999999999999999:0:0", 9223372036854775807ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLeftTime(c.text), c.ms) << '"' << c.text << '"';
}

TEST(AccountFieldText, RemainingTimeShowsDaysHoursMinutes)
{
    EXPECT_EQ(FormatLeftTime(0), "0:00:00");
    EXPECT_EQ(FormatLeftTime(5400000), "0:01:30");
    // 59999 ms is one short of a minute, so it must not round up to "1:00:01".
    EXPECT_EQ(FormatLeftTime(86400000 + 59999), "1:00:00");
    EXPECT_EQ(FormatLeftTime(3ull * 86400000 + 23 * 3600000 + 59 * 60000), "3:23:59");
    // The shown text stores the same time back (seconds dropped).
    for (std::uint64_t ms : {0ull, 60000ull, 5400000ull, 90061000ull})
        EXPECT_EQ(ParseLeftTime(FormatLeftTime(ms)), ms / 60000 * 60000) << ms;
}

TEST(AccountFieldText, AddressTextGivesTheRangeAndBackAgain)
{
    struct Case {
        const char* text;
        const char* low;
        const char* high;
        const char* shown;
    };
    const Case cases[] = {
        {"10.0.0.1-10.0.0.20", "10.0.0.1", "10.0.0.20", "10.0.0.1-10.0.0.20"},
        {"10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7"},
        {" 10.0.0.7 - 10.0.0.9 ", "10.0.0.7", "10.0.0.9", "10.0.0.7-10.0.0.9"},
        {"", "255.255.255.255", "255.255.255.255", ""},
        {"x", "255.255.255.255", "255.255.255.255", ""},
        {"10.0.0.1-", "10.0.0.1", "255.255.255.255", "10.0.0.1-255.255.255.255"},
    };
    for (const Case& c : cases) {
        AccountRecord account;
        ParseAccountAddressText(c.text, account.IPAddressLow, account.IPAddressHigh);
        EXPECT_EQ(platform::FormatIPv4(account.IPAddressLow), c.low) << c.text;
        EXPECT_EQ(platform::FormatIPv4(account.IPAddressHigh), c.high) << c.text;
        EXPECT_EQ(AccountAddressText(account), c.shown) << c.text;
    }
}

TEST(AccountFieldText, BandwidthInKilobytes)
{
    EXPECT_EQ(KilobytesToBandwidth(10), 10240);
    EXPECT_EQ(KilobytesToBandwidth(-1), -1);
    EXPECT_EQ(KilobytesToBandwidth(0), 0);
    // 3000000 * 1024 is 3072000000, above the 32-bit signed maximum of 2147483647.
    EXPECT_GT(KilobytesToBandwidth(3000000), 0); // no overflow into a negative limit
    EXPECT_EQ(BandwidthToKilobytes(10240), 10);
    // The division rounds down, so 1000 bytes show as 0 kilobytes; -1 passes through both
    // directions unchanged.
    EXPECT_EQ(BandwidthToKilobytes(1000), 0);
    EXPECT_EQ(BandwidthToKilobytes(-1), -1);
}

TEST(AccountFieldText, RowShowsEveryColumn)
{
    std::vector<TimeScheduleRecord> schedules(1);
    schedules[0].Name = "Office";
    std::vector<WebFilterRecord> filters(2);
    filters[1].Name = "Kids";
    AccountRecord account;
    account.UserName = "alice";
    ParseAccountAddressText("192.168.1.5-192.168.1.9", account.IPAddressLow, account.IPAddressHigh);
    account.MACAddress = "0200aa000001";
    account.MaxConn = 5;
    account.BandWidth = 10240;
    account.BandWidth2 = -1;
    account.IsGroup = 0;
    account.BelongsGroup = 1;
    account.BelongsGroupName = "staff";
    account.DisableDateTime = "2026-12-31 23:59:00";
    // WebFilter and TimeSchedule are zero-based positions in the vectors passed along, so 1 picks
    // "Kids" and 0 picks "Office".
    account.WebFilter = 1;
    account.TimeSchedule = 0;
    account.EnableIPAddress = 1;
    account.EnableMACAddress = 1;
    account.EnableUserPassword = 1;
    const std::vector<std::string> expected = {"alice",
                                               "192.168.1.5-192.168.1.9",
                                               "0200aa000001",
                                               "5",
                                               "10240/-1",
                                               "1",
                                               "0",
                                               "staff",
                                               "2026-12-31 23:59:00",
                                               "Kids",
                                               "Office",
                                               "IP + MAC + UserPass"};
    EXPECT_EQ(AccountRowTexts(account, schedules, filters), expected);

    // Stale references and a group name without membership show nothing.
    account.BelongsGroup = 0;
    // With two filters the valid positions are 0 and 1, so 2 is the first one past the end.
    account.WebFilter = 2;
    account.TimeSchedule = 5;
    account.EnableIPAddress = 0;
    const std::vector<std::string> row = AccountRowTexts(account, schedules, filters);
    EXPECT_EQ(row[7], "");
    EXPECT_EQ(row[9], "");
    EXPECT_EQ(row[10], "");
    EXPECT_EQ(row[11], "MAC + UserPass");
    account.EnableMACAddress = 0;
    EXPECT_EQ(AccountRowTexts(account, schedules, filters)[11], "UserPass");
}

TEST(AccountFieldText, AutomaticNameSkipsTakenNamesWithoutRegardToCase)
{
    std::vector<AccountRecord> accounts(2);
    accounts[0].UserName = "user-003";
    accounts[1].UserName = "User-004";
    // The second argument is the number of accounts before the new one, so the search starts at 3;
    // 003 and 004 are taken, which leaves 005. Numbers are padded to three digits but may grow
    // longer, as 999 shows.
    EXPECT_EQ(AutomaticUserName(accounts, 2), "User-005");
    EXPECT_EQ(AutomaticUserName(accounts, 0), "User-001");
    EXPECT_EQ(AutomaticUserName({}, 999), "User-1000");
}

} // namespace

// Remaining times and daily traffic files: formats, the line walk, today's counters, the quota
// look-back and the change of day, on a manual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "AccountsFixture.h"
#include "accounts/DataAccount.h"
#include "accounts/LeftTimeFile.h"
#include "accounts/TrafficFile.h"
#include "core/Clock.h"
#include "platform/IniFile.h"

namespace {

// Seconds in a day, the step from one daily file to the next. Such steps land on consecutive local
// dates as long as the time of day stays clear of midnight.
constexpr std::time_t Day = 86400;

// A text to walk and what its last parsed line must hold. The last three fields are not compared
// when no line is expected.
struct WalkCase {
    const char* meaning;
    std::string text;
    size_t lines;
    const char* lastName;
    std::int64_t lastReceived;
    std::int64_t lastSent;
};

// The walk looks for a tab, a second tab and then CR LF, and does not check that they belong to
// one line. In "a 1 CRLF b 3 4 CRLF", with tabs between the fields, the second tab is the one
// after b, so Sent reads 3 and the CR LF after 4 ends the entry. Both lines are used up as one.
TEST(TrafficFileTest, LineWalk)
{
    const WalkCase cases[] = {
        {"header and one line", std::string(TrafficFileHeader) + "bob\t100\t50\r\n", 2, "bob", 100,
         50},
        {"header walks as a line with zero figures", std::string(TrafficFileHeader), 1, "username",
         0, 0},
        {"last line without CR LF is ignored", "a\t1\t2\r\nb\t3\t4", 1, "a", 1, 2},
        {"a bare LF does not end a line", "a\t1\t2\nb\t3\t4\r\n", 1, "a", 1, 2},
        {"tabs are searched across lines", "a\t1\r\nb\t3\t4\r\n", 1, "a", 1, 3},
        {"walk stops without a second tab", "a\t1\t2\r\nb\t3\r\n", 1, "a", 1, 2},
        {"figures read up to the first other character", "c\t 12x\t-7\r\n", 1, "c", 12, -7},
        {"empty text", "", 0, "", 0, 0},
    };
    for (const WalkCase& c : cases) {
        const std::vector<TrafficLine> lines = ParseTrafficText(c.text);
        ASSERT_EQ(lines.size(), c.lines) << c.meaning;
        // Calling back() on an empty vector is undefined, so the case without lines ends here.
        if (lines.empty())
            continue;
        EXPECT_EQ(lines.back().UserName, c.lastName) << c.meaning;
        EXPECT_EQ(lines.back().Received, c.lastReceived) << c.meaning;
        EXPECT_EQ(lines.back().Sent, c.lastSent) << c.meaning;
    }
}

TEST(TrafficFileTest, FileNameIsTheLocalDate)
{
    // Noon UTC on 2026-01-01. The expected name is cut from the formatted local date and not
    // written out, so the test holds in any time zone. A local 2026-01-01 gives data20260101.txt.
    const std::time_t t = 1767225600 + 12 * 3600;
    const std::string date = FormatLocalDateTime(t); // "YYYY-MM-DD hh:mm:ss"
    EXPECT_EQ(TrafficFileName(t),
              "data" + date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) + ".txt");
    EXPECT_EQ(TrafficFilePath("/var/log/x", t), "/var/log/x/" + TrafficFileName(t));
}

TEST(TrafficFileTest, WrittenFileReadsBack)
{
    TempFolder dir;
    std::vector<AccountRecord> accounts(2);
    accounts[0].UserName = "Alice";
    // Larger than 4294967295, so the figure survives only if both writing and reading use 64 bits.
    accounts[0].ReceivedToday = 12345678901;
    accounts[0].SentToday = 5;
    // Tabs and line ends separate fields and lines in the file, so a name may not carry them. The
    // tab is written as a space and the CR LF is dropped.
    accounts[1].UserName = "bad\tname\r\n";
    const std::string path = dir.File("Log/deep/data20260101.txt");
    ASSERT_EQ(WriteTrafficFile(path, accounts), 1) << "the folder is created";
    const std::string text = ReadFileBytes(path);
    EXPECT_EQ(text, std::string(TrafficFileHeader) + "Alice\t12345678901\t5\r\nbad name\t0\t0\r\n");
    const std::vector<TrafficLine> lines = ReadTrafficFile(path);
    // The header is read back as an entry of its own, so Alice is at index 1 and two accounts give
    // three entries.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].Received, 12345678901);
}

// Runs a real store on a temporary folder and a clock that moves only when told. Tests save
// accounts, place daily files by their distance from today, and reload to see what the store makes
// of them.
class StoreFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock.SetNow(1767268800); // 2026-01-01 around noon
        SetClock(&m_clock);
        m_store.SetFolders(m_dir.Path(), LogFolder());
    }
    // The installed clock is a member of this object, so the global pointer must be reset before
    // the object is destroyed.
    void TearDown() override { SetClock(nullptr); }

    std::string LogFolder() const { return m_dir.File("Log"); }
    // Works from the current clock, so the same daysBack names another file once a test has
    // advanced the time.
    std::string DayFile(int daysBack) const
    {
        return TrafficFilePath(LogFolder(), m_clock.Now() - daysBack * Day);
    }
    void WriteDay(int daysBack, const std::string& lines)
    {
        std::filesystem::create_directories(LogFolder());
        WriteFileBytes(DayFile(daysBack), std::string(TrafficFileHeader) + lines);
    }
    void SaveAccounts(const std::vector<AccountRecord>& accounts)
    {
        m_store.SetAccounts(accounts);
        ASSERT_EQ(m_store.Save(), 1);
    }
    // Load rebuilds the accounts from the files, so a test has to save them first. Counters and
    // quota use come from the daily files present at that moment.
    std::vector<AccountRecord> Reload()
    {
        m_store.Load();
        std::vector<AccountRecord> accounts;
        m_store.GetAccounts(accounts);
        return accounts;
    }

    CManualClock m_clock;
    TempFolder m_dir;
    CDataAccount m_store;
};

// A period of 0 gives an account with its quota switched off. Any other value switches it on with
// a limit of 100.
AccountRecord Named(const std::string& name, int quotaPeriod = 0)
{
    AccountRecord a;
    a.UserName = name;
    a.EnableBandwidthQuota = quotaPeriod > 0;
    a.BandwidthQuota = quotaPeriod > 0 ? 100 : 0;
    a.BandwidthQuotaPeriod = quotaPeriod > 0 ? quotaPeriod : 1;
    return a;
}

TEST_F(StoreFilesTest, TodaysCountersLastLineWins)
{
    SaveAccounts({Named("Bob"), Named("carol"), Named("BOB")});
    // Bob is found without regard to case, and the later account BOB gets nothing. A name without
    // an account is skipped, and so is the last line, which has no CR LF.
    WriteDay(0, "bob\t100\t50\r\nstranger\t9\t9\r\ncarol\t1\t1\r\ncarol\t7\t3\r\ndan\t5\t5");
    const std::vector<AccountRecord> accounts = Reload();
    EXPECT_EQ(accounts[0].ReceivedToday, 100);
    EXPECT_EQ(accounts[0].SentToday, 50);
    // The snapshot starts at the loaded total, 100 + 50, so traffic from before the load is not
    // reported as new bandwidth.
    EXPECT_EQ(accounts[0].BandwidthSnapshot, 150);
    EXPECT_EQ(accounts[1].ReceivedToday, 7) << "the last line counts";
    EXPECT_EQ(accounts[1].SentToday, 3);
    EXPECT_EQ(accounts[2].ReceivedToday, 0) << "only the first account of a name";
}

TEST_F(StoreFilesTest, QuotaLooksBackOverThePeriod)
{
    // Each day j back holds 2^j received bytes, so the sum tells which days were read.
    for (int back = 1; back <= 40; ++back) {
        if (back == 3)
            continue; // a missing day counts 0
        const std::string bytes = std::to_string(std::int64_t{1} << back);
        // The second q7 line must be ignored. Earlier days take the first line of a name, whereas
        // today's counters take the last.
        WriteDay(back, "q7\t" + bytes + "\t0\r\nq40\t" + bytes + "\t0\r\nq7\t999\t999\r\n");
    }
    WriteDay(0, "q7\t1000000\t0\r\n");
    SaveAccounts({Named("q7", 7), Named("q40", 40), Named("q1", 1), Named("none")});
    std::vector<AccountRecord> accounts = Reload();

    std::int64_t expected7 = 0;
    // A period of 7 is today and six days before it. With day 3 missing this is 2 + 4 + 16 + 32 +
    // 64 = 118.
    for (int back = 1; back <= 6; ++back)
        expected7 += back == 3 ? 0 : std::int64_t{1} << back;
    std::int64_t expected40 = 0;
    // The look-back stops at 31 days although the period is 40, so the files of days 32 to 40 are
    // not counted. The sum is 4294967286, which also needs more than a signed 32-bit number.
    for (int back = 1; back <= 31; ++back)
        expected40 += back == 3 ? 0 : std::int64_t{1} << back;
    EXPECT_EQ(accounts[0].QuotaUsed, expected7) << "six previous days, first line of a name";
    EXPECT_EQ(accounts[1].QuotaUsed, expected40) << "at most 31 previous days";
    EXPECT_EQ(accounts[2].QuotaUsed, 0) << "a period of one day is today only";
    EXPECT_EQ(accounts[0].ReceivedToday, 1000000) << "today is not part of QuotaUsed";
}

TEST_F(StoreFilesTest, DayChangeMovesTodayIntoTheQuota)
{
    SaveAccounts({Named("eve", 2)});
    {
        // AccountsLocked gives direct access to the store's list, so the lock is held for as long
        // as the list is changed and written out.
        std::lock_guard lock(m_store.Lock());
        m_store.AccountsLocked()[0].ReceivedToday = 300;
        m_store.AccountsLocked()[0].SentToday = 20;
        ASSERT_EQ(WriteTrafficFile(DayFile(0), m_store.AccountsLocked()), 1);
    }
    m_clock.Advance(std::chrono::hours(24));

    // A second store knows the traffic only from the files, so nothing can come from counters the
    // first one holds in memory.
    CDataAccount fresh;
    fresh.SetFolders(m_dir.Path(), LogFolder());
    fresh.Load();
    AccountRecord eve;
    ASSERT_EQ(fresh.GetAccount(0, eve), 1);
    EXPECT_EQ(eve.ReceivedToday, 0) << "no file for the new day";
    // With a period of 2 the day before counts in full, received and sent together: 300 + 20.
    EXPECT_EQ(eve.QuotaUsed, 320);

    m_clock.Advance(std::chrono::hours(24));
    {
        std::lock_guard lock(fresh.Lock());
        // Must be called with the lock held. It works the sum out afresh and does not add to the
        // old one, so the 320 falls to 0 once that day lies two days back.
        fresh.LoadQuotaUsage();
    }
    ASSERT_EQ(fresh.GetAccount(0, eve), 1);
    EXPECT_EQ(eve.QuotaUsed, 0) << "the day left the period";
}

TEST_F(StoreFilesTest, RemainingTimes)
{
    std::vector<AccountRecord> accounts = {Named("timed"), Named("untimed"), Named("late")};
    accounts[0].EnableLeftTime = 1;
    accounts[0].LeftTime = 7200000;
    accounts[1].LeftTime = 5;

    // Written whole: every account, in list order, CR LF.
    ASSERT_EQ(WriteLeftTimeFile(m_dir.File("LeftTime.ini"), accounts), 1);
    EXPECT_EQ(ReadFileBytes(m_dir.File("LeftTime.ini")),
              "[LeftTime]\r\ntimed=7200000\r\nuntimed=5\r\nlate=0\r\n");
    // Readable and writable by the owner alone.
    EXPECT_EQ(FileMode(m_dir.File("LeftTime.ini")), 0600u);
    EXPECT_EQ(ReadLeftTime(m_dir.File("LeftTime.ini"), "TIMED"), 7200000u);
    EXPECT_EQ(ReadLeftTime(m_dir.File("LeftTime.ini"), "nobody"), 0u);

    // The store writes entries of timed accounts only and reads them back.
    accounts[0].LeftTime = 60000;
    accounts[2].EnableLeftTime = 1;
    accounts[2].LeftTime = 0;
    SaveAccounts({accounts[0], accounts[1]});
    // Saving updates single entries in the existing file, unlike WriteLeftTimeFile above, which
    // writes the whole list.
    EXPECT_EQ(ReadLeftTime(m_dir.File("LeftTime.ini"), "untimed"), 5u) << "other entries stay";
    // Writing 0 and then 60000 shows that an entry is replaced in place, and the reload must see
    // the later value.
    ASSERT_EQ(WriteLeftTimeEntry(m_dir.File("LeftTime.ini"), "timed", 0), 1);
    ASSERT_EQ(WriteLeftTimeEntry(m_dir.File("LeftTime.ini"), "timed", 60000), 1);
    std::vector<AccountRecord> loaded = Reload();
    EXPECT_EQ(loaded[0].LeftTime, 60000u);

    // An account created after the last write has no entry: no time left.
    accounts[2].LeftTime = 123;
    m_store.SetAccounts({accounts[0], accounts[2]});
    ASSERT_EQ(m_store.Save(), 1);
    // Both entries are edited after Save, because a save afterwards could write the store's own
    // values over them. An empty entry and -50 must both load as 0. Taken as an unsigned 32-bit
    // number, -50 would be 4294967246.
    platform::IniFile::WriteProfileString(m_dir.File("LeftTime.ini"), "LeftTime", "late", "");
    platform::IniFile::WriteProfileString(m_dir.File("LeftTime.ini"), "LeftTime", "timed", "-50");
    loaded = Reload();
    EXPECT_EQ(loaded[0].LeftTime, 0u) << "a negative entry gives no time, not a huge one";
    EXPECT_EQ(loaded[1].LeftTime, 0u);
}

} // namespace

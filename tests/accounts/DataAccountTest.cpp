// The account store: the account file's exact form, loading quirks, carried run-time values
// and the all-or-nothing save.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "AccountsFixture.h"
#include "accounts/AccountsFile.h"
#include "accounts/DataAccount.h"
#include "accounts/LeftTimeFile.h"
#include "core/Clock.h"
#include "core/PasswordScramble.h"
#include "platform/IniFile.h"

namespace {

// Gives each test a store bound to its own temporary folder and a manual clock installed as the
// global one. Tests either write the files by hand and call Load, or fill the store and inspect
// what Save produced.
class DataAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, since records take their default date from the installed clock.
        SetClock(&m_clock);
        m_store.SetFolders(m_dir.Path(), m_dir.File("Log"));
    }
    // The clock is a member of the fixture and dies with it, so the global pointer must be reset
    // before that.
    void TearDown() override { SetClock(nullptr); }

    // Bypasses Save to give a test control over the exact text, including missing keys and odd
    // counts. The store sees it at the next Load.
    void WriteAccountFile(const std::string& text)
    {
        WriteFileBytes(m_dir.File("AccInfo.ini"), text);
    }
    // NTUserAuth and NTDomain are kept in this second file, apart from the accounts.
    void WriteSettings(const std::string& text) { WriteFileBytes(m_dir.File("Tarvixo.ini"), text); }

    std::vector<AccountRecord> LoadedAccounts()
    {
        CDataAccount other;
        other.SetFolders(m_dir.Path(), m_dir.File("Log"));
        other.Load();
        std::vector<AccountRecord> accounts;
        other.GetAccounts(accounts);
        return accounts;
    }

    CManualClock m_clock;
    TempFolder m_dir;
    CDataAccount m_store;
};

std::string GoldenFile()
{
    return std::string(TARVIXO_TEST_DATA) + "/accounts/data/AccInfo.golden.ini";
}

// The store whose file is tests/accounts/data/AccInfo.golden.ini.
void FillGoldenStore(CDataAccount& store)
{
    // PreparedSiteList is left unset here; the loading test expects it to be derived from
    // SiteFilter.
    WebFilterRecord filter;
    filter.Name = "Kids";
    filter.EnableContentFilter = 1;
    filter.EnableSiteFilter = 1;
    filter.SiteFilterModel = 1;
    filter.ContentFilter = "casino\r\npoker"; // a line break must not split the line
    filter.SiteFilter = "ads.example;tracker.example";
    filter.URLFilter = "/banner";
    filter.DNSFilter = "10.0.0.53";

    TimeScheduleRecord schedule;
    schedule.Name = "Office hours";
    // Day 0 is skipped and keeps the default mask -1 with no ranges, which gives the loading test
    // its wrapped mask and its empty day.
    for (int day = 1; day <= 5; ++day) {
        schedule.DayRanges[day] = "08:00-12:00+13:00-18:00";
        schedule.Mask[day] = SERVICE_WWW;
    }
    schedule.Mask[6] = 0;

    AccountRecord group;
    group.UserName = "staff";
    group.IsGroup = 1;
    group.IPAddressLow = TextToIpv4("192.168.1.0");
    group.IPAddressHigh = TextToIpv4("192.168.1.255");
    group.EnableIPAddress = 1;
    // Does not survive a round trip: GoldenFileLoadsWithItsQuirks reads this value back as
    // 2147483647.
    group.ServiceMask = 0xFFFFFFFFu;
    // Both are positions in the lists set below, which hold one entry each, so 0 is the sole valid
    // index.
    group.WebFilter = 0;
    group.TimeSchedule = 0;
    // A fixed date replaces the one taken from the clock, so the written file does not depend on
    // the time.
    group.DisableDateTime = "2026-01-01 00:00:00";
    group.BandwidthQuotaPeriod = 1;
    group.OutgoingIP = "0.0.0.0";

    AccountRecord user;
    // The non-ASCII name shows how LeftTime.ini compares names.
    user.UserName = "Jürgen";
    user.Password = "pw";
    user.EnableUserPassword = 1;
    user.MACAddress = "00a0c9123456";
    user.EnableMACAddress = 1;
    user.ServiceMask = SERVICE_WWW | SERVICE_SOCKS;
    user.MaxConn = 4;
    user.BandWidth = 65536;
    user.BandWidth2 = 8192;
    user.Enable = 0;
    user.BelongsGroup = 7; // switches are written 1/0
    user.BelongsGroupName = "staff";
    user.AutoDisable = 1;
    user.DisableDateTime = "2026-06-30 18:00:00";
    user.EnableLeftTime = 1;
    // Ends up in LeftTime.ini and not in the account file, so loading the golden file alone yields
    // 0.
    user.LeftTime = 3600000;
    user.EnableBandwidthQuota = 1;
    user.BandwidthQuota = 500;
    user.BandwidthQuotaPeriod = 7;
    user.OutgoingIP = "10.0.0.1";

    store.SetAuthModel(PERMIT_ONLY);
    store.SetAuthType(AUTH_USER_PASSWORD);
    store.SetWebFilters({filter});
    store.SetTimeSchedules({schedule});
    // The order matters to the tests: they read the group at position 0 and the user at position
    // 1.
    store.SetAccounts({group, user});
}

TEST_F(DataAccountTest, SaveMatchesGoldenFileByteForByte)
{
    // The stored password text depends on the scramble key, so under another key the bytes would
    // differ without any error in Save.
    if (GetScrambleKey() != 699)
        GTEST_SKIP() << "the golden file holds passwords scrambled with the default key";
    FillGoldenStore(m_store);
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(ReadFileBytes(m_dir.File("AccInfo.ini")), ReadFileBytes(GoldenFile()));
    // Readable and writable by the owner alone, since these files hold passwords and account data.
    EXPECT_EQ(FileMode(m_dir.File("AccInfo.ini")), 0600u);
    EXPECT_EQ(FileMode(m_dir.File("LeftTime.ini")), 0600u);
    // The upper-case umlaut has other bytes than the lower-case one and is not folded, so no entry
    // is found and the result is 0. The exact spelling finds the time.
    EXPECT_EQ(ReadLeftTime(m_dir.File("LeftTime.ini"), "JÜRGEN"), 0u)
        << "case folding is ASCII only";
    EXPECT_EQ(ReadLeftTime(m_dir.File("LeftTime.ini"), "Jürgen"), 3600000u);
    // Save also writes the settings file; no setter was called for these two values, so the
    // defaults appear.
    const platform::IniDocument settings = platform::IniFile::Read(m_dir.File("Tarvixo.ini"));
    EXPECT_EQ(settings.GetString("System", "NTUserAuth"), "0");
    EXPECT_EQ(settings.GetString("System", "NTDomain"), ".");
}

TEST_F(DataAccountTest, GoldenFileLoadsWithItsQuirks)
{
    // LeftTime.ini is left out on purpose for the check of the remaining time below.
    WriteFileBytes(m_dir.File("AccInfo.ini"), ReadFileBytes(GoldenFile()));
    m_store.Load();
    std::vector<AccountRecord> accounts;
    m_store.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 2u);
    // Two number rules meet in one file: the group's full mask is held at the largest signed
    // 32-bit value, while a day mask comes back as -1.
    EXPECT_EQ(accounts[0].ServiceMask, 2147483647u) << "user keys saturate";
    EXPECT_EQ(accounts[1].Password, "pw");
    EXPECT_EQ(accounts[1].LeftTime, 0u) << "no LeftTime.ini entry: no time left";
    std::vector<TimeScheduleRecord> schedules;
    m_store.GetTimeSchedules(schedules);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].Mask[0], -1) << "profile reads wrap";
    // A key that is present but empty differs from a missing one, which
    // MissingKeysGetTheReadersDefaults expects to become 00:00-24:00.
    EXPECT_EQ(schedules[0].DayRanges[0], "") << "a present empty day stays empty";
    std::vector<WebFilterRecord> filters;
    m_store.GetWebFilters(filters);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].PreparedSiteList, "ads.example;tracker.example");
}

TEST_F(DataAccountTest, RoundTripOfLargeStoreKeepsEveryPersistedField)
{
    // More than 999 accounts, so that section numbers outgrow their three padded digits.
    const GeneratedStore generated = MakeGeneratedStore(1200, 5, 4);
    m_store.SetAuthModel(PERMIT_ONLY);
    m_store.SetAuthType(AUTH_IP_MAC);
    m_store.SetNTUserAuth(1);
    m_store.SetNTDomain("WORKGROUP");
    m_store.SetAccounts(generated.accounts);
    m_store.SetTimeSchedules(generated.schedules);
    m_store.SetWebFilters(generated.filters);
    ASSERT_EQ(m_store.Save(), 1);
    const std::string text = ReadFileBytes(m_dir.File("AccInfo.ini"));
    // Numbers are padded to three digits, as in User001, and simply grow longer from 1000 on. The
    // last search also pins UserName as the first key of its section.
    EXPECT_NE(text.find("\r\n[User999]\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n[User1000]\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n[User1200]\r\nUserName="), std::string::npos);

    // A fresh store, so that every value compared below has come from the files.
    CDataAccount loaded;
    loaded.SetFolders(m_dir.Path(), m_dir.File("Log"));
    ASSERT_EQ(loaded.Load(), 1);
    EXPECT_EQ(loaded.GetAuthModel(), PERMIT_ONLY);
    EXPECT_EQ(loaded.GetAuthType(), AUTH_IP_MAC);
    EXPECT_EQ(loaded.GetNTUserAuth(), 1);
    EXPECT_EQ(loaded.GetNTDomain(), "WORKGROUP");
    std::vector<AccountRecord> accounts;
    std::vector<TimeScheduleRecord> schedules;
    std::vector<WebFilterRecord> filters;
    loaded.GetAccounts(accounts);
    loaded.GetTimeSchedules(schedules);
    loaded.GetWebFilters(filters);
    ASSERT_EQ(accounts.size(), generated.accounts.size());
    ASSERT_EQ(schedules.size(), generated.schedules.size());
    ASSERT_EQ(filters.size(), generated.filters.size());
    // Stops at the first account that differs, as one fault in the format could otherwise print up
    // to 1200 failures.
    for (size_t i = 0; i < accounts.size(); ++i)
        ASSERT_EQ(PersistedDifferences(accounts[i], generated.accounts[i]), "") << "account " << i;
    for (size_t i = 0; i < schedules.size(); ++i)
        EXPECT_EQ(PersistedDifferences(schedules[i], generated.schedules[i]), "") << i;
    for (size_t i = 0; i < filters.size(); ++i)
        EXPECT_EQ(PersistedDifferences(filters[i], generated.filters[i]), "") << i;

    // Saving what was loaded gives the same file again.
    ASSERT_EQ(loaded.Save(), 1);
    EXPECT_EQ(ReadFileBytes(m_dir.File("AccInfo.ini")), text);
}

struct LoadCase {
    const char* meaning;
    std::string file;
    int authModel;
    size_t accounts;
};

TEST_F(DataAccountTest, AccountModelAndCounts)
{
    // The count decides, not the sections: three users with one section give three accounts, and a
    // second section beyond a count of 1 is ignored. 4294967294 is -2 as a signed 32-bit number
    // and ends at zero like -5, while 99999 is lowered to the bound instead of refused.
    const LoadCase cases[] = {
        {"model 2 is kept as 1", "[System]\r\nAuthModel=2\r\n", PERMIT_ONLY, 0},
        {"no model key: permit all", "[System]\r\nUserCount=0\r\n", PERMIT_ALL, 0},
        {"names of [System] ignore case", "[system]\r\nauthmodel=1\r\nusercount=1\r\n", PERMIT_ONLY,
         1},
        {"more users than sections", "[System]\r\nUserCount=3\r\n[User001]\r\nUserName=a\r\n",
         PERMIT_ALL, 3},
        {"fewer users than sections",
         "[System]\r\nUserCount=1\r\n[User001]\r\nUserName=a\r\n[User002]\r\nUserName=b\r\n",
         PERMIT_ALL, 1},
        {"negative count", "[System]\r\nUserCount=-5\r\n", PERMIT_ALL, 0},
        {"huge count is bounded", "[System]\r\nUserCount=4294967294\r\n", PERMIT_ALL, 0},
        {"count beyond the bound", "[System]\r\nUserCount=99999\r\n", PERMIT_ALL,
         CDataAccount::MaxUserCount},
    };
    for (const LoadCase& c : cases) {
        WriteAccountFile(c.file);
        // One store serves all cases, so each Load must also replace what the case before it left
        // behind.
        m_store.Load();
        std::vector<AccountRecord> accounts;
        m_store.GetAccounts(accounts);
        EXPECT_EQ(m_store.GetAuthModel(), c.authModel) << c.meaning;
        EXPECT_EQ(accounts.size(), c.accounts) << c.meaning;
    }
}

TEST_F(DataAccountTest, MissingFileGivesEmptyPermitAllStore)
{
    // Before any load the store is restrictive; loading without a file succeeds and switches it to
    // permit all, and the account set by hand is dropped.
    EXPECT_EQ(m_store.GetAuthModel(), PERMIT_ONLY) << "a store never loaded";
    m_store.SetAccounts({AccountRecord()});
    EXPECT_EQ(m_store.Load(), 1);
    std::vector<AccountRecord> accounts;
    m_store.GetAccounts(accounts);
    EXPECT_TRUE(accounts.empty());
    EXPECT_EQ(m_store.GetAuthModel(), PERMIT_ALL);
    EXPECT_EQ(m_store.GetAuthType(), AUTH_IP);
    EXPECT_EQ(m_store.GetNTDomain(), ".");
}

TEST_F(DataAccountTest, MissingKeysGetTheReadersDefaults)
{
    // The counts announce one entry per list but no section follows, so each field falls back to
    // what the reader supplies for a missing key.
    WriteAccountFile("[System]\r\nUserCount=1\r\nWebFilterCount=1\r\nTimeScheduleCount=1\r\n");
    m_store.Load();
    std::vector<AccountRecord> accounts;
    m_store.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 1u);
    const AccountRecord& a = accounts[0];
    EXPECT_EQ(a.UserName, "");
    // The reader's default differs from that of a new record, which starts with 254 (see
    // NewRecordDefaults). Changing one must not silently change the other.
    EXPECT_EQ(a.ServiceMask, 0u);
    EXPECT_EQ(a.IPAddressLow, 0xFFFFFFFFu);
    EXPECT_EQ(a.IPAddressHigh, 0xFFFFFFFFu);
    EXPECT_EQ(a.OutgoingIP, "0.0.0.0");
    EXPECT_EQ(a.MaxConn, -1);
    EXPECT_EQ(a.WebFilter, -1);
    EXPECT_EQ(a.Enable, 1);
    EXPECT_EQ(a.BandwidthQuotaPeriod, 1);
    // The manual clock stands still, so the date taken during Load equals the one formatted here.
    EXPECT_EQ(a.DisableDateTime, FormatLocalDateTime(m_clock.Now()));
    std::vector<TimeScheduleRecord> schedules;
    m_store.GetTimeSchedules(schedules);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].DayRanges[3], "00:00-24:00");
    EXPECT_EQ(schedules[0].Mask[3], -1);
    std::vector<WebFilterRecord> filters;
    m_store.GetWebFilters(filters);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].EnableSiteFilter, 1);
    EXPECT_EQ(filters[0].SiteFilterModel, 1);
    EXPECT_EQ(filters[0].EnableContentFilter, 0);
}

TEST_F(DataAccountTest, IndexesBeyondTheListsBecomeNone)
{
    // An index must be below its list's count: schedule 2 of three is kept, filter 1 of one
    // becomes -1.
    WriteAccountFile("[System]\r\nUserCount=1\r\nTimeScheduleCount=3\r\nWebFilterCount=1\r\n"
                     "[User001]\r\nUserName=a\r\nTimeSchedule=2\r\nWebFilter=1\r\n");
    m_store.Load();
    AccountRecord a;
    ASSERT_EQ(m_store.GetAccount(0, a), 1);
    EXPECT_EQ(a.TimeSchedule, 2);
    EXPECT_EQ(a.WebFilter, -1);

    WriteAccountFile("[System]\r\nUserCount=1\r\nTimeScheduleCount=2\r\n"
                     "[User001]\r\nUserName=a\r\nTimeSchedule=2\r\n");
    m_store.Load();
    ASSERT_EQ(m_store.GetAccount(0, a), 1);
    // With two schedules the index 2 is one too far. It turns into none and is not moved to the
    // last entry, which would apply a schedule nobody chose.
    EXPECT_EQ(a.TimeSchedule, -1);
    std::vector<TimeScheduleRecord> schedules;
    m_store.GetTimeSchedules(schedules);
    EXPECT_EQ(schedules.size(), 2u);
    // A position past the end is answered with 0.
    EXPECT_EQ(m_store.GetAccount(1, a), 0);
}

TEST_F(DataAccountTest, SystemAccountMarkerFollowsTheSwitch)
{
    // An account counts as a system account by its password: the marker, scrambled like any other
    // password in the file.
    const std::string marker = ScramblePassword(WINDOWS_ACCOUNT_PASSWORD);
    WriteAccountFile("[System]\r\nUserCount=3\r\n[User001]\r\nUserName=a\r\n"
                     "[User002]\r\nUserName=DOMAIN\\users\r\nIsGroup=1\r\nPassword=" +
                     marker + "\r\n[User003]\r\nUserName=c\r\n");
    // Load reads the switch from the settings file, so that file has to be in place first.
    WriteSettings("[System]\r\nNTUserAuth=1\r\n");
    m_store.Load();
    std::vector<AccountRecord> accounts;
    m_store.GetAccounts(accounts);
    EXPECT_EQ(accounts.size(), 3u);

    // With the switch off the marked account is dropped during Load and the others close up in
    // order. The overlong domain tests the length limit in the same step; its letters are ASCII,
    // so bytes and units agree.
    WriteSettings("[System]\r\nNTUserAuth=0\r\nNTDomain=" + std::string(1500, 'd') + "\r\n");
    m_store.Load();
    m_store.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].UserName, "a");
    EXPECT_EQ(accounts[1].UserName, "c");
    EXPECT_EQ(m_store.GetNTDomain().size(), CDataAccount::MaxNTDomainUnits);
    // The drop is lasting: the next Save writes the shortened list, and turning the switch on
    // again does not bring the account back.
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(ReadFileBytes(m_dir.File("AccInfo.ini")).find("DOMAIN"), std::string::npos);
}

TEST_F(DataAccountTest, SiteListFromFile)
{
    WriteFileBytes(m_dir.File("sites.txt"), "a.example\r\nb.example\r\n");
    // Text that names an existing file is replaced by the file's content, with line breaks turned
    // into semicolons. Other text, a folder's path included, is returned as it is.
    EXPECT_EQ(CDataAccount::PrepareSiteList(m_dir.File("sites.txt")), "a.example;b.example;");
    EXPECT_EQ(CDataAccount::PrepareSiteList("a.example;b.example"), "a.example;b.example");
    EXPECT_EQ(CDataAccount::PrepareSiteList(m_dir.Path()), m_dir.Path()) << "a folder is no list";
    EXPECT_EQ(CDataAccount::PrepareSiteList(""), "");

    std::string out;
    // The result is the number of replacements. Neighbouring line breaks are not merged, so an
    // empty entry stays between the semicolons.
    EXPECT_EQ(CDataAccount::ReplaceAll("x\r\n\r\ny", out, "\r\n", ";"), 2);
    EXPECT_EQ(out, "x;;y");
}

TEST_F(DataAccountTest, FailedSaveWritesNothing)
{
    FillGoldenStore(m_store);
    // A folder in the file's place makes the replacement fail for any user, which removing write
    // permission would not do for root.
    std::filesystem::create_directory(m_dir.File("AccInfo.ini")); // cannot be replaced
    EXPECT_EQ(m_store.Save(), 0);
    // The other two files must not appear either, so a failed save leaves no mix of new settings
    // and old accounts.
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("Tarvixo.ini")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("LeftTime.ini")));
}

TEST_F(DataAccountTest, UnstorablePasswordRefusesTheSave)
{
    FillGoldenStore(m_store);
    ASSERT_EQ(m_store.Save(), 1);
    const std::string before = ReadFileBytes(m_dir.File("AccInfo.ini"));
    std::vector<AccountRecord> accounts;
    m_store.GetAccounts(accounts);
    // Changed through a copy and set back, as GetAccounts hands out copies.
    accounts[1].Password = "\xe5\xaf\x86\xe7\xa0\x81"; // CJK: no three-character field
    m_store.SetAccounts(accounts);
    EXPECT_EQ(m_store.Save(), 0);
    // The refusal must come before the file is touched, so the earlier good save survives byte for
    // byte.
    EXPECT_EQ(ReadFileBytes(m_dir.File("AccInfo.ini")), before);
}

TEST_F(DataAccountTest, RunTimeValuesFollowTheAccountByName)
{
    const GeneratedStore generated = MakeGeneratedStore(3, 0, 0);
    std::vector<AccountRecord> accounts = generated.accounts;
    accounts[0].UserName = "alice";
    accounts[1].UserName = "bob";
    accounts[2].UserName = "carol";
    for (AccountRecord& a : accounts) {
        a.EnableLeftTime = 0;
        a.EnableBandwidthQuota = 0;
    }
    // Saved and loaded once, so the values set below belong to a store that already matches its
    // file.
    m_store.SetAccounts(accounts);
    ASSERT_EQ(m_store.Save(), 1);
    m_store.Load();
    {
        // AccountsLocked gives access to the live list and needs the lock. The block releases it
        // before Load is called again.
        std::lock_guard lock(m_store.Lock());
        AccountRecord& alice = m_store.AccountsLocked()[0];
        alice.ReceivedToday = 111;
        alice.SentToday = 22;
        alice.LastReceiveTick = 5000;
        alice.QuotaUsed = 77;
        alice.LeftTime = 9000;
    }

    // Another process deletes bob and inserts dave in front.
    CDataAccount editor;
    editor.SetFolders(m_dir.Path(), m_dir.File("Log"));
    editor.Load();
    std::vector<AccountRecord> edited;
    editor.GetAccounts(edited);
    AccountRecord dave = edited[1];
    dave.UserName = "dave";
    // alice moves from position 0 to 2 and dave takes her old place. The braces copy the three
    // records before edited is overwritten, so reading from it here is well defined.
    edited = {dave, edited[2], edited[0]};
    editor.SetAccounts(edited);
    ASSERT_EQ(editor.Save(), 1);

    m_store.Load();
    m_store.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].UserName, "dave");
    // Matching by position would hand alice's 111 to dave. Matching by name gives him zero and
    // lets her values follow her to position 2.
    EXPECT_EQ(accounts[0].ReceivedToday, 0) << "a new account starts from zero";
    EXPECT_EQ(accounts[0].QuotaUsed, 0);
    EXPECT_EQ(accounts[2].UserName, "alice");
    EXPECT_EQ(accounts[2].ReceivedToday, 111);
    EXPECT_EQ(accounts[2].SentToday, 22);
    EXPECT_EQ(accounts[2].LastReceiveTick, 5000u);
    EXPECT_EQ(accounts[2].QuotaUsed, 77);
    // The value in memory wins over the one the editor wrote to disk, so an edit elsewhere does
    // not reset time in use.
    EXPECT_EQ(accounts[2].LeftTime, 9000u);
}

TEST_F(DataAccountTest, ScheduleAndFilterCountsAreBounded)
{
    // No sections follow, so an unbounded count would create billions of default records from one
    // short line.
    WriteAccountFile("[System]\r\nTimeScheduleCount=2147483647\r\nWebFilterCount=100000\r\n");
    m_store.Load();
    std::vector<TimeScheduleRecord> schedules;
    std::vector<WebFilterRecord> filters;
    m_store.GetTimeSchedules(schedules);
    m_store.GetWebFilters(filters);
    EXPECT_EQ(schedules.size(), static_cast<size_t>(CDataAccount::MaxTimeScheduleCount));
    EXPECT_EQ(filters.size(), static_cast<size_t>(CDataAccount::MaxWebFilterCount));
}

TEST(AccountRecordTest, NewRecordDefaults)
{
    CManualClock clock;
    clock.SetNow(1780000000);
    // Must precede the record, whose constructor takes the date from the installed clock. The
    // pointer is reset right after, because the clock is a local variable.
    SetClock(&clock);
    const AccountRecord a;
    SetClock(nullptr);
    EXPECT_EQ(a.ServiceMask, 254u);
    EXPECT_EQ(a.MaxConn, -1);
    EXPECT_EQ(a.BandWidth, -1);
    EXPECT_EQ(a.BandWidth2, -1);
    EXPECT_EQ(a.WebFilter, -1);
    EXPECT_EQ(a.TimeSchedule, -1);
    EXPECT_EQ(a.Enable, 1);
    EXPECT_EQ(a.DisableDateTime, FormatLocalDateTime(1780000000));
    // Four digits for the year and two for each other part, with separators: 10 + 1 + 8
    // characters.
    EXPECT_EQ(a.DisableDateTime.size(), 19u);
    const TimeScheduleRecord s;
    for (int mask : s.Mask)
        EXPECT_EQ(mask, -1);
}

TEST(AccountRecordTest, CopiesAreIndependent)
{
    WebFilterRecord original;
    original.PreparedSiteList = "a.example;";
    WebFilterRecord copy = original;
    // Changing the original after the copy shows that the two share no text.
    original.PreparedSiteList.clear();
    original.SiteFilter = "changed";
    EXPECT_EQ(copy.PreparedSiteList, "a.example;");
    EXPECT_EQ(copy.SiteFilter, "");
}

TEST(AccountRecordTest, TextsAreCutInUtf16Units)
{
    AccountRecord a;
    a.UserName = std::string(300, 'x');
    // The cut happens on plain assignment to the field, with no call to a separate check.
    EXPECT_EQ(a.UserName.size(), 256u);
    std::string umlauts;
    for (int i = 0; i < 60; ++i)
        umlauts += "\xc3\xbc"; // one unit, two bytes
    a.Password = umlauts;
    // 60 characters are cut to 48 units, and each takes two bytes in UTF-8: 96. A limit counted in
    // bytes would keep fewer.
    EXPECT_EQ(a.Password.size(), 96u) << "48 characters";
    std::string emoji;
    for (int i = 0; i < 10; ++i)
        emoji += "\xf0\x9f\x98\x80"; // two units each
    a.MACAddress = emoji;
    // A seventh character would need units 13 and 14. It is left out whole instead of being split,
    // so 6 x 4 bytes remain.
    EXPECT_EQ(a.MACAddress.size(), 24u) << "6 whole characters fit into 13 units";
}

} // namespace

#include "MeteringFixture.h"

#include "accounts/LeftTimeFile.h"
#include "core/Settings.h"
#include "platform/Socket.h"

#include <ctime>
#include <filesystem>

namespace {

using ServiceAccountMeter = MeteringFixture;

TEST_F(ServiceAccountMeter, RateLimitPerDirection)
{
    struct Case {
        const char* meaning;
        int bandWidth;  // received direction
        int bandWidth2; // sent direction
        int direction;
        std::vector<std::uint32_t> sleeps; // of a 65536-byte block right after a paid one
    };
    const std::vector<std::uint32_t> limited{1000, 1000, 1000, 1000, 1000, 1000, 553};
    const Case cases[] = {
        {"download limit slows received blocks", 10000, -1, TRAFFIC_RECEIVED, limited},
        {"download limit leaves sent blocks", 10000, -1, TRAFFIC_SENT, {}},
        {"upload limit slows sent blocks", -1, 10000, TRAFFIC_SENT, limited},
        {"upload limit leaves received blocks", -1, 10000, TRAFFIC_RECEIVED, {}},
        {"unlimited account", -1, -1, TRAFFIC_RECEIVED, {}},
    };
    for (const auto& c : cases) {
        AccountRecord a = Account("bob");
        a.BandWidth = c.bandWidth;
        a.BandWidth2 = c.bandWidth2;
        m_service->m_store.SetAccounts({a});
        m_connections.clear();
        m_service->m_onlineUsers.clear();
        TestConnection& conn = Connect("bob");
        EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 1, c.direction), 0); // the first is free
        m_sleeper.sleeps.clear();
        EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 65536, c.direction), 0);
        EXPECT_EQ(m_sleeper.sleeps, c.sleeps) << c.meaning;
        const AccountRecord after = StoredAccount();
        EXPECT_EQ(c.direction == TRAFFIC_RECEIVED ? after.ReceivedToday : after.SentToday, 65537)
            << c.meaning;
    }
}

TEST_F(ServiceAccountMeter, ConnectionsShareTheBudgetAndACutStopsTheSleep)
{
    AccountRecord a = Account("bob");
    a.BandWidth = 10000;
    m_service->m_store.SetAccounts({a});
    TestConnection& first = Connect("bob", 40001);
    TestConnection& second = Connect("bob", 40002);
    m_service->MeterTraffic(&first.Slot, 1, TRAFFIC_RECEIVED);
    // The second connection's block pays after the first's: the budget is the account's.
    // Its connection is cut during the second second of its wait.
    int calls = 0;
    class CuttingSleeper : public ISleeper {
    public:
        CuttingSleeper(ConnectionSlot& slot, int& calls) : m_slot(slot), m_calls(calls) {}
        void SleepMs(std::uint32_t) override
        {
            if (++m_calls == 2)
                m_slot.State = SLOT_KILLED;
        }

    private:
        ConnectionSlot& m_slot;
        int& m_calls;
    } cutting(second.Slot, calls);
    SetSleeper(&cutting);
    m_service->MeterTraffic(&second.Slot, 65536, TRAFFIC_RECEIVED);
    EXPECT_EQ(calls, 2) << "slept one second after the cut at most";
    SetSleeper(&m_sleeper);
}

TEST_F(ServiceAccountMeter, UnknownConnectionsAreNeitherCountedNorLimited)
{
    AccountRecord a = Account("bob");
    a.BandWidth = 1;
    a.EnableBandwidthQuota = 1;
    a.BandwidthQuota = 0;
    m_service->m_store.SetAccounts({a});
    TestConnection& conn = Connect("Unknown");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 100000, TRAFFIC_RECEIVED), 0);
    EXPECT_TRUE(m_sleeper.sleeps.empty());
    EXPECT_EQ(StoredAccount().ReceivedToday, 0);
}

TEST_F(ServiceAccountMeter, QuotaUsedUpRefusesAndStaysUsedUpAfterReload)
{
    AccountRecord a = Account("bob");
    a.EnableBandwidthQuota = 1;
    a.BandwidthQuota = 1; // MiB
    a.BandwidthQuotaPeriod = 1;
    m_service->m_store.SetAccounts({a});
    ASSERT_EQ(m_service->m_store.Save(), 1);
    TestConnection& conn = Connect("bob", 40001);
    EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 1048576, TRAFFIC_RECEIVED), 0);
    EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 1, TRAFFIC_SENT), 0); // now over the quota
    EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 10, TRAFFIC_RECEIVED), 1);
    bool eof = false;
    std::string page = conn.ReadAvailable(&eof);
    EXPECT_EQ(page, "HTTP/1.0 403 Refused\r\n\r\n<p>Bandwidth quota exceeded for 10.0.1.5</p>");
    EXPECT_TRUE(eof) << "the client's receiving side is shut";
    EXPECT_EQ(StoredAccount().ReceivedToday, 1048576) << "the refused block is not counted";

    TestConnection& other = Connect("bob", 40002);
    EXPECT_EQ(m_service->MeterTraffic(&other.Slot, 10, TRAFFIC_SENT), 1);

    // The housekeeping writes the traffic file at the next save interval; a new engine reads
    // it back.
    m_service->SaveDueMeterFiles();
    g_Settings.Modify([](SettingsData& d) { d.SaveUserDataInterval = 1; });
    m_clock.Advance(std::chrono::minutes(2));
    EXPECT_EQ(m_service->MeterTraffic(&other.Slot, 10, TRAFFIC_SENT), 1);
    m_service->SaveDueMeterFiles();
    m_connections.clear();
    m_service = NewService();
    ASSERT_EQ(m_service->m_store.Load(), 1);
    EXPECT_EQ(StoredAccount().ReceivedToday + StoredAccount().SentToday, 1048577);
    TestConnection& again = Connect("bob", 40003);
    EXPECT_EQ(m_service->MeterTraffic(&again.Slot, 1, TRAFFIC_RECEIVED), 1);
}

TEST_F(ServiceAccountMeter, ZeroQuotaRefusesAfterTheFirstCountedByte)
{
    AccountRecord a = Account("bob");
    a.EnableBandwidthQuota = 1;
    a.BandwidthQuota = 0;
    m_service->m_store.SetAccounts({a});
    TestConnection& conn = Connect("bob");
    EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 1, TRAFFIC_RECEIVED), 0);
    EXPECT_EQ(m_service->MeterTraffic(&conn.Slot, 1, TRAFFIC_RECEIVED), 1);
}

TEST_F(ServiceAccountMeter, RemainingTimeRunsOutAndIsStored)
{
    AccountRecord a = Account("bob");
    a.EnableLeftTime = 1;
    a.LeftTime = 1000;
    AccountRecord b = Account("eve");
    b.EnableLeftTime = 1;
    b.LeftTime = 1000;
    m_service->m_store.SetAccounts({a, b});
    ASSERT_EQ(m_service->m_store.Save(), 1);
    TestConnection& bob = Connect("bob", 40001);
    TestConnection& eve = Connect("eve", 40002);
    m_service->MeterTraffic(&bob.Slot, 10, TRAFFIC_RECEIVED);
    m_service->MeterTraffic(&eve.Slot, 10, TRAFFIC_RECEIVED);
    const int runOut = m_service->MeterRunOutHandle();
    EXPECT_EQ(SocketWaitReadable(runOut, 0), 0);
    m_clock.Advance(std::chrono::milliseconds(1500));
    m_service->MeterTraffic(&bob.Slot, 10, TRAFFIC_RECEIVED);
    EXPECT_EQ(SocketWaitReadable(runOut, 0), 1) << "the housekeeping is woken for the 0";
    m_clock.Advance(std::chrono::minutes(5)); // a pause of five minutes costs nothing
    m_service->MeterTraffic(&eve.Slot, 10, TRAFFIC_RECEIVED);
    EXPECT_EQ(StoredAccount(0).LeftTime, 0u);
    EXPECT_EQ(StoredAccount(1).LeftTime, 1000u);
    m_service->SaveDueMeterFiles(); // the housekeeping's next round
    EXPECT_EQ(SocketWaitReadable(runOut, 0), 0);

    m_connections.clear();
    m_service = NewService();
    ASSERT_EQ(m_service->m_store.Load(), 1);
    EXPECT_EQ(StoredAccount(0).LeftTime, 0u) << "the 0 was written by the next round";
    EXPECT_EQ(StoredAccount(1).LeftTime, 1000u);
}

TEST_F(ServiceAccountMeter, EachRoundSaysHowLongUntilTheNextSaveIsDue)
{
    // The housekeeping sleeps that long: the save interval, the ten minutes of the
    // remaining-time file and the change of day each bound it.
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 10;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    m_clock.SetNow(std::mktime(&local));
    g_Settings.Modify([](SettingsData& d) { d.SaveUserDataInterval = 3; });
    EXPECT_EQ(m_service->SaveDueMeterFiles(), 180001u) << "the first round starts the intervals";
    m_clock.Advance(std::chrono::minutes(1));
    EXPECT_EQ(m_service->SaveDueMeterFiles(), 120001u);
    g_Settings.Modify([](SettingsData& d) { d.SaveUserDataInterval = 30; });
    EXPECT_EQ(m_service->SaveDueMeterFiles(), 540001u);
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 30;
    m_clock.SetNow(std::mktime(&local));
    EXPECT_EQ(m_service->SaveDueMeterFiles(), 30000u);
}

TEST_F(ServiceAccountMeter, RoundsWriteTheZeroOfExactlyTheTimesARunOutLeftAsAWalkFindsThem)
{
    // The housekeeping looks at the meters only after a run-out was counted; each round must
    // still write the 0 of every account whose time ran out, as a walk over all of them finds.
    const std::vector<std::string> names{"ann", "bob", "eve", "joe", "sam"};
    std::vector<AccountRecord> accounts;
    for (const std::string& name : names) {
        AccountRecord a = Account(name.c_str());
        a.EnableLeftTime = 1;
        a.LeftTime = 1000;
        accounts.push_back(a);
    }
    m_service->m_store.SetAccounts(accounts);
    ASSERT_EQ(m_service->m_store.Save(), 1);
    std::vector<TestConnection*> connections;
    for (std::size_t i = 0; i < names.size(); ++i)
        connections.push_back(&Connect(names[i].c_str(), static_cast<int>(40001 + i)));
    const std::string path = m_service->m_store.LeftTimeFilePath();
    m_service->SaveDueMeterFiles();

    const std::vector<std::vector<std::size_t>> rounds{{1}, {}, {0, 2}, {}, {3}, {1, 4}};
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        for (const std::size_t i : rounds[round])
            m_service->MeterTraffic(&connections[i]->Slot, 10, TRAFFIC_RECEIVED);
        m_clock.Advance(std::chrono::milliseconds(1500));
        for (const std::size_t i : rounds[round])
            m_service->MeterTraffic(&connections[i]->Slot, 10, TRAFFIC_RECEIVED);
        m_clock.Advance(std::chrono::minutes(5)); // a pause costs nothing
        m_service->SaveDueMeterFiles();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool ranOut = StoredAccount(static_cast<int>(i)).LeftTime == 0;
            EXPECT_EQ(ReadLeftTime(path, names[i]) == 0, ranOut)
                << names[i] << " after round " << round;
        }
    }
}

TEST_F(ServiceAccountMeter, DayChangeWritesTheEndedDayAndRestartsCounts)
{
    struct Case {
        const char* meaning;
        int saveUserData;
        int quotaPeriod;
        std::int64_t advanceSeconds; // from 2026-01-15 23:50
        const char* endedDayFile;    // expected file, or "" for none
    };
    const Case cases[] = {
        {"midnight", 1, 1, 20 * 60, "data20260115.txt"},
        {"no saving, short quota period: no file", 0, 1, 20 * 60, ""},
        {"no saving but a quota period over a day", 0, 2, 20 * 60, "data20260115.txt"},
        {"same day of the next month", 1, 1, 31LL * 86400, "data20260115.txt"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(LogFolder());
        m_clock.SetNow(1768521000);
        g_Settings.Modify([&](SettingsData& d) {
            d.SaveUserData = c.saveUserData;
            d.SaveUserDataInterval = 100000; // only the day change makes the file due
        });
        m_service = NewService();
        AccountRecord a = Account("bob");
        a.BandwidthQuotaPeriod = c.quotaPeriod;
        m_service->m_store.SetAccounts({a});
        m_connections.clear();
        TestConnection& conn = Connect("bob");
        m_service->SaveDueMeterFiles();
        m_service->MeterTraffic(&conn.Slot, 100, TRAFFIC_RECEIVED);
        m_service->MeterTraffic(&conn.Slot, 7, TRAFFIC_SENT);
        m_clock.SetNow(1768521000 + c.advanceSeconds);
        m_service->SaveDueMeterFiles(); // the first round of the new day
        m_service->MeterTraffic(&conn.Slot, 5, TRAFFIC_RECEIVED);

        const std::string path = LogFolder() + "/" + c.endedDayFile;
        if (*c.endedDayFile) {
            EXPECT_EQ(ReadFile(path), "username\treceived(byte)\tsent(byte)\r\nbob\t100\t7\r\n")
                << c.meaning;
        } else {
            EXPECT_TRUE(!std::filesystem::exists(LogFolder()) ||
                        std::filesystem::is_empty(LogFolder()))
                << c.meaning;
        }
        EXPECT_EQ(StoredAccount().ReceivedToday, 5) << c.meaning;
        EXPECT_EQ(StoredAccount().SentToday, 0) << c.meaning;
    }
}

TEST_F(ServiceAccountMeter, ReloadsWhileConnectionsAreMeteredKeepCountsAndTakeNewLimits)
{
    m_service->m_store.SetAccounts({Account("bob"), Account("eve")});
    TestConnection& bob = Connect("bob", 40001);
    m_service->MeterTraffic(&bob.Slot, 100, TRAFFIC_RECEIVED);

    // An edit of a copy: a limit for bob. The open connection is limited at once.
    std::vector<AccountRecord> edited;
    m_service->m_store.GetAccounts(edited);
    edited[0].ReceivedToday += 1;
    edited[0].BandWidth = 10000;
    m_service->m_store.SetAccounts(edited);
    m_sleeper.sleeps.clear();
    m_service->MeterTraffic(&bob.Slot, 65536, TRAFFIC_RECEIVED);
    EXPECT_FALSE(m_sleeper.sleeps.empty()) << "the new limit applies to the open connection";
    EXPECT_EQ(StoredAccount(0).ReceivedToday, 100 + 1 + 65536);

    // A reload from the files carries the live counts (no traffic file was written yet).
    ASSERT_EQ(m_service->m_store.Save(), 1);
    m_service->MeterTraffic(&bob.Slot, 7, TRAFFIC_SENT);
    ASSERT_EQ(m_service->m_store.Load(), 1);
    EXPECT_EQ(StoredAccount(0).SentToday, 7);
    EXPECT_EQ(StoredAccount(0).ReceivedToday, 100 + 1 + 65536);
    EXPECT_EQ(StoredAccount(0).BandWidth, 10000);

    // bob's account goes away: his connection is no longer counted, also not against eve.
    std::vector<AccountRecord> withoutBob{StoredAccount(1)};
    m_service->m_store.SetAccounts(withoutBob);
    m_sleeper.sleeps.clear();
    m_service->MeterTraffic(&bob.Slot, 65536, TRAFFIC_RECEIVED);
    EXPECT_TRUE(m_sleeper.sleeps.empty());
    EXPECT_EQ(StoredAccount(0).ReceivedToday, 0);
    // It comes back: counted again from what its record says.
    AccountRecord back = Account("BOB"); // names match without case
    back.ReceivedToday = 5;
    m_service->m_store.SetAccounts({StoredAccount(0), back});
    m_service->MeterTraffic(&bob.Slot, 10, TRAFFIC_SENT);
    EXPECT_EQ(StoredAccount(1).ReceivedToday, 5);
    EXPECT_EQ(StoredAccount(1).SentToday, 10);
}

TEST_F(ServiceAccountMeter, AStopWritesTheTrafficAndRemainingTimeFilesWithEverythingCounted)
{
    g_Settings.Modify([](SettingsData& d) { d.SaveUserDataInterval = 100000; });
    AccountRecord a = Account("bob");
    a.EnableLeftTime = 1;
    a.LeftTime = 100000;
    m_service->m_store.SetAccounts({a});
    ASSERT_EQ(m_service->m_store.Save(), 1);
    TestConnection& bob = Connect("bob");
    m_service->SaveDueMeterFiles();
    m_service->MeterTraffic(&bob.Slot, 300, TRAFFIC_RECEIVED);
    m_clock.Advance(std::chrono::seconds(2));
    m_service->MeterTraffic(&bob.Slot, 200, TRAFFIC_RECEIVED);
    m_service->MeterTraffic(&bob.Slot, 40, TRAFFIC_SENT);
    m_service->SaveDueMeterFiles(); // nothing due yet
    EXPECT_FALSE(std::filesystem::exists(LogFolder() + "/data20260115.txt"));

    m_service->SaveAllMeterFiles();
    EXPECT_EQ(ReadFile(LogFolder() + "/data20260115.txt"),
              "username\treceived(byte)\tsent(byte)\r\nbob\t500\t40\r\n");
    m_connections.clear();
    m_service = NewService();
    ASSERT_EQ(m_service->m_store.Load(), 1);
    EXPECT_EQ(StoredAccount().LeftTime, 98000u);
    EXPECT_EQ(StoredAccount().ReceivedToday, 500);
}

} // namespace

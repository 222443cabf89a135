/*
 * Drives the engine's start, stop and command dispatch in one process and checks them through
 * return codes, the connection pool's count of running tasks and two callbacks, the address
 * refresher and the startup dialer. Settings, pool, service control and service register are
 * process-wide globals, so each test that starts the services initialises the pool first, and at
 * its end stops the services and takes its callbacks out. The work runs on other threads, so a
 * test polls a counter up to a time limit instead of expecting the result at once.
 */
#include "shell/EngineServices.h"
#include "core/ConnectionPool.h"
#include "core/ControlProtocol.h"
#include "core/Settings.h"
#include "core/TempHome.h"
#include "shell/ServiceRegister.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// The engine reloads the settings on every start: never let that touch the login entry.
const bool g_noAutostart = [] {
    g_Settings.SetAutostartSync(false);
    return true;
}();

// Nor take the host's DNS port: these tests run outside the test network namespace. (Tests
// with a program folder of their own start from its settings.)
TempHome g_programFolder;
// Objects of one file are initialised in the order they are declared, so the folder above exists
// by the time this writes into it. Moving this above it would use an unconstructed object.
const bool g_noDns = [] {
    g_programFolder.Write("Tarvixo.ini", "[system]\nStartDNS=-1\n");
    return true;
}();

TEST(EngineServices, CommandTableWithNoAccounts)
{
    struct Row {
        const char* meaning;
        unsigned code;
        long expected;
    } rows[] = {
        {"traffic of an unknown user", CTRL_GET_TRAFFIC_TOTAL_KB, 0},
        {"unused hook", CTRL_UNUSED_1, 0},
        {"an event code sent as a command", CTRL_LOG_LINE, 1},
        {"an unknown code", 40000, 1},
        {"connection count", CTRL_GET_CONNECTION_COUNT, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, DispatchControlCommand(0, row.code, 0, 0, nullptr, nullptr))
            << row.meaning;
}

TEST(EngineServices, StateFollowsStartAndStopOfTheHousekeepingService)
{
    g_ConnectionPool.Init();
    std::atomic<int> refreshes{0};
    // The callback refers to a local counter and is called from the service's thread, so it has to
    // be taken out before this function returns.
    CServiceRegister::SetAddressRefresher([&](int) { ++refreshes; });
    EXPECT_EQ(0, DispatchControlCommand(0, CTRL_GET_STATE, 0, 0, nullptr, nullptr));
    EXPECT_EQ(1, DispatchControlCommand(0, CTRL_START_SERVICES, 0, 0, nullptr, nullptr));
    EXPECT_EQ(1, DispatchControlCommand(0, CTRL_GET_STATE, 0, 0, nullptr, nullptr));
    // The local addresses are refreshed at once, not a minute later.
    for (int i = 0; i < 500 && refreshes.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop gives up after 500 naps of 10 ms, about five seconds, so a refresher that is never
    // called fails here instead of hanging the test.
    EXPECT_GE(refreshes.load(), 1);
    // A GUI that attaches is told the state the commands left, whoever gave them.
    const auto startTick = [] {
        // The tick is copied out while the lock is held; the guard is released only after the
        // return value is made.
        std::lock_guard<std::mutex> guard(g_ServiceControl.Lock);
        return g_ServiceControl.StartTick;
    };
    EXPECT_NE(0u, startTick());
    EXPECT_EQ(1, DispatchControlCommand(0, CTRL_STOP_SERVICES, 0, 0, nullptr, nullptr));
    EXPECT_EQ(0, DispatchControlCommand(0, CTRL_GET_STATE, 0, 0, nullptr, nullptr));
    // Zero stands for stopped, so a stop has to clear the tick as well as the state.
    EXPECT_EQ(0u, startTick());
    CServiceRegister::SetAddressRefresher(nullptr);
}

TEST(EngineServices, AddressRefreshRepeatsByItsIntervalAndAStopCutsTheWaitShort)
{
    g_ConnectionPool.Init();
    std::atomic<int> refreshes{0};
    CServiceRegister::SetAddressRefresher([&](int) { ++refreshes; });
    // Reports whether at least count refreshes came within about five seconds. More may have come,
    // since the task keeps running while this polls.
    auto waitForRefreshes = [&](int count) {
        for (int i = 0; i < 500 && refreshes.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return refreshes.load() >= count;
    };

    CServiceRegister::SetRefreshIntervalMs(20);
    StartAllServices();
    // The first refresh comes at once, so four of them prove at least three repeats by the 20 ms
    // interval.
    EXPECT_TRUE(waitForRefreshes(4)) << refreshes.load();
    StopAllServices();

    // Stopped in the middle of a minute's wait: the task ends at once, not a minute later.
    CServiceRegister::SetRefreshIntervalMs(60000);
    // Reset between the stop and the next start, so that the final count of exactly one belongs to
    // the second start alone.
    refreshes = 0;
    StartAllServices();
    ASSERT_TRUE(waitForRefreshes(1));
    const auto before = std::chrono::steady_clock::now();
    g_ServiceRegister.Stop(); // returns once its task has ended
    // Half a second is far below the 60000 ms wait, so only a stop that wakes the waiting task can
    // pass.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(0, g_ConnectionPool.CountActive(&g_ServiceRegister, 0, 0));
    // The housekeeping service is already stopped here, so this also covers stopping it a second
    // time.
    StopAllServices();
    EXPECT_EQ(1, refreshes.load());
    CServiceRegister::SetAddressRefresher(nullptr);
}

// Three threads make ten rounds each, so thirty starts and thirty configuration calls interleave.
// However they fall, one task of the service may be left.
TEST(EngineServices, ConcurrentStartsAndStopsNeverRunTheServiceTwice)
{
    g_ConnectionPool.Init();
    CServiceRegister::SetAddressRefresher([](int) {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10; ++i) {
                StartAllServices();
                ApplyServiceConfiguration();
            }
        });
    for (auto& t : threads)
        t.join();
    // Counted after the joins, when no call is in progress that could still add or end a task.
    EXPECT_EQ(1, g_ConnectionPool.CountActive(&g_ServiceRegister, 0, 0));
    StopAllServices();
    EXPECT_EQ(0, g_ConnectionPool.CountActive(&g_ServiceRegister, 0, 0));
    CServiceRegister::SetAddressRefresher(nullptr);
}

TEST(EngineServices, StartOfTheServicesDialsTheConfiguredEntryOnceWhenAsked)
{
    TempHome home; // StartAllServices reloads "Tarvixo.ini": give it a folder of its own
    g_ConnectionPool.Init();
    CServiceRegister::SetAddressRefresher([](int) {});
    std::atomic<int> dials{0};
    std::string dialled;
    std::mutex dialledLock;
    CServiceRegister::SetStartupDialer([&](const SettingsData& s) {
        std::lock_guard<std::mutex> guard(dialledLock);
        dialled = s.DialEntrySelected;
        // Raised last, after the name is stored, so whoever sees the count can already read the
        // name under the lock.
        ++dials;
    });
    struct Row {
        const char* meaning;
        int dialWhenStartup;
        int expectedDials;
    } rows[] = {{"asked", 1, 1}, {"not asked", 0, 0}};
    for (const Row& row : rows) {
        dials = 0;
        g_Settings.Modify([&](SettingsData& d) {
            d.DialWhenStartup = row.dialWhenStartup;
            d.DialEntrySelected = "isp";
            d.StartDNS = 0;
        });
        // Modify changes the settings in memory only; they must be saved because the start below
        // reads the file again and would otherwise lose them.
        ASSERT_EQ(1, g_Settings.Save());
        StartAllServices();
        // A row that expects no dial skips this wait. The count is compared after the stop, so a
        // dial made at any time while the services ran is still noticed.
        for (int i = 0; i < 200 && dials.load() < row.expectedDials; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StopAllServices();
        EXPECT_EQ(row.expectedDials, dials.load()) << row.meaning;
        if (row.expectedDials) {
            std::lock_guard<std::mutex> guard(dialledLock);
            EXPECT_EQ("isp", dialled);
        }
    }
    CServiceRegister::SetStartupDialer(nullptr);
    CServiceRegister::SetAddressRefresher(nullptr);
}

} // namespace

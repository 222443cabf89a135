#include "core/ConnectionPool.h"
#include "core/ControlProtocol.h"
#include "core/Settings.h"
#include "shell/EngineServices.h"
#include "shell/ServiceRegister.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The engine reloads the settings on every start: never let that touch the login entry.
const bool g_noAutostart = [] {
    g_Settings.SetAutostartSync(false);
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
    CServiceRegister::SetAddressRefresher([&](int) { ++refreshes; });
    EXPECT_EQ(0, DispatchControlCommand(0, CTRL_GET_STATE, 0, 0, nullptr, nullptr));
    EXPECT_EQ(1, DispatchControlCommand(0, CTRL_START_SERVICES, 0, 0, nullptr, nullptr));
    EXPECT_EQ(1, DispatchControlCommand(0, CTRL_GET_STATE, 0, 0, nullptr, nullptr));
    // The local addresses are refreshed at once, not a minute later.
    for (int i = 0; i < 500 && refreshes.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(refreshes.load(), 1);
    EXPECT_EQ(1, DispatchControlCommand(0, CTRL_STOP_SERVICES, 0, 0, nullptr, nullptr));
    EXPECT_EQ(0, DispatchControlCommand(0, CTRL_GET_STATE, 0, 0, nullptr, nullptr));
    CServiceRegister::SetAddressRefresher(nullptr);
}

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
    EXPECT_EQ(1, g_ConnectionPool.CountActive(&g_ServiceRegister, 0, 0));
    StopAllServices();
    EXPECT_EQ(0, g_ConnectionPool.CountActive(&g_ServiceRegister, 0, 0));
    CServiceRegister::SetAddressRefresher(nullptr);
}

} // namespace

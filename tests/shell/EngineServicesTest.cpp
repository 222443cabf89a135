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

// The address as stored: its bytes a.b.c.d in memory order.
std::uint32_t Net(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    unsigned char bytes[4] = {a, b, c, d};
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

TEST(EngineServices, ConnectionListLinesUseTheSignedNetworkOrderValue)
{
    std::vector<ConnectionListRow> rows = {
        {Net(192, 168, 1, 200), 3, "alice"},
        {Net(10, 0, 0, 1), 1, ""},
    };
    EXPECT_EQ("-939415360 3 alice\r\n16777226 1 \r\n", FormatConnectionList(rows));
    EXPECT_EQ("", FormatConnectionList({}));
}

TEST(EngineServices, CommandTableWithoutAccountService)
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

#include "MeteringFixture.h"

#include <atomic>
#include <thread>

#include "core/ControlProtocol.h"

namespace {

using AccountMeterConcurrency = MeteringFixture;

// Connections of two accounts relay blocks on their own threads while the accounts are
// reloaded from their files, the housekeeping saves and the control channel asks for counts:
// every block ends up counted exactly once against its account.
TEST_F(AccountMeterConcurrency, BlocksAreCountedExactlyOnceThroughReloadsAndSaves)
{
    // No traffic file of the day: a reload carries the live counts instead of reading it.
    g_Settings.Modify([](SettingsData& d) {
        d.SaveUserData = 0;
        d.SaveUserDataInterval = 0;
    });
    AccountRecord bob = Account("bob");
    AccountRecord eve = Account("eve");
    eve.EnableLeftTime = 1;
    eve.LeftTime = 1u << 30;
    m_service->m_store.SetAccounts({bob, eve});
    ASSERT_EQ(m_service->m_store.Save(), 1);
    constexpr int kConnections = 6;
    constexpr int kBlocks = 3000;
    std::vector<TestConnection*> connections;
    for (int i = 0; i < kConnections; ++i)
        connections.push_back(&Connect(i % 2 == 0 ? "bob" : "eve", 41000 + i));

    std::atomic<bool> relaying{true};
    std::thread others([&] {
        while (relaying.load()) {
            m_service->m_store.Load();                     // as after the GUI saved the accounts
            m_clock.Advance(std::chrono::milliseconds(1)); // a traffic save is due every round
            m_service->SaveDueMeterFiles();
            m_service->GetAccountTraffic("eve", CTRL_GET_TRAFFIC_TOTAL_KB);
            m_service->GetBandwidth("");
        }
    });
    std::vector<std::thread> relays;
    for (int i = 0; i < kConnections; ++i)
        relays.emplace_back([&, i] {
            for (int b = 0; b < kBlocks; ++b)
                m_service->MeterTraffic(&connections[i]->Slot, 10,
                                        b % 2 == 0 ? TRAFFIC_RECEIVED : TRAFFIC_SENT);
        });
    for (auto& t : relays)
        t.join();
    relaying = false;
    others.join();

    const std::int64_t each = (kConnections / 2) * (kBlocks / 2) * 10;
    for (const char* user : {"bob", "eve"}) {
        EXPECT_EQ(each, m_service->GetAccountTraffic(user, CTRL_GET_TRAFFIC_RECEIVED_KB)) << user;
        EXPECT_EQ(each, m_service->GetAccountTraffic(user, CTRL_GET_TRAFFIC_SENT_KB)) << user;
    }
}

} // namespace

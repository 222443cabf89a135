// The account monitor's rest against the changes that end it, made on other threads.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ServiceAccountFixture.h"
#include "core/ConnectionPool.h"

namespace {

using MonitorRestConcurrency = ServiceAccountFixture;

// Admissions, stores of the accounts, settings changes and wrong passwords come from their own
// threads while the monitor rounds, rests and is woken. Once they stop it settles into its
// rest, and a last change still reaches it: its verdict cuts every connection of the removed
// account.
TEST_F(MonitorRestConcurrency, EveryChangeEndsTheRestWhateverTheMomentItComes)
{
    g_ConnectionPool.Init();
    std::atomic<int> cuts{0};
    m_service->Hooks().IsSlotAlive = [](const ConnectionSlot&) { return 1; };
    m_service->Hooks().SendToSlot = [](const ConnectionSlot&, const std::string&) { return 1; };
    m_service->Hooks().KillSlot = [&cuts](const ConnectionSlot&) {
        ++cuts;
        return 1;
    };
    // Rounds follow each other quickly; a rest lasts until something ends it (or, should a
    // wake-up be lost, far longer than the test waits for the last verdict).
    m_service->Hooks().MonitorWait = [this](int milliseconds) {
        if (milliseconds >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        WaitUntil([this] { return !m_service->MonitorResting() || !m_service->IsRunning(); },
                  std::chrono::seconds(30));
    };
    const std::vector<AccountRecord> accounts{IpAccount("plain", "10.0.0.1", "10.0.0.1"),
                                              UserAccount("bob", "secret")};
    SetAccounts(accounts);
    ChangeSettings([](SettingsData& d) { d.MaxVerificationTimes = 1000000; });
    ASSERT_EQ(m_service->Start(0, "0.0.0.0", 1), 1);

    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int port = 1; running.load(); ++port) {
            FakeTarget target;
            const ConnectionSlot slot = MakeSlot(&g_StubFtp, "10.0.0.1", port);
            m_service->AuthorizeTarget(target, nullptr, nullptr, slot, 0, 0, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; running.load(); ++i) {
            if (i % 2 == 0)
                m_service->m_store.SetAccounts(accounts);
            else
                g_Settings.Modify([i](SettingsData& d) { d.LockTime = i; });
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    threads.emplace_back([&] {
        while (running.load()) {
            FakeTarget target;
            const ConnectionSlot slot = MakeSlot(&g_StubSocks, "10.0.0.9", 9);
            m_service->AuthorizeTarget(target, "bob", "guess", slot, 0, 0, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    running = false;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_TRUE(WaitUntil([this] { return m_service->MonitorResting(); }, std::chrono::seconds(5)))
        << "every connection settled once the changes stopped";
    EXPECT_EQ(cuts.load(), 0);
    SetAccounts({UserAccount("bob", "secret")});
    EXPECT_TRUE(WaitUntil([&cuts] { return cuts.load() > 0; }, std::chrono::seconds(5)))
        << "the last change was judged";
    m_service->Stop();
}

} // namespace

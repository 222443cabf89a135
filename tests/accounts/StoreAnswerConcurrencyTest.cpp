#include "MeteringFixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using StoreAnswerConcurrency = MeteringFixture;

// Connections ask on every request whether a password is required and whether the URL filter
// blocks, answered from what their account keeps, while another thread changes the account and
// its filter: every answer is one the store gave, and once the changes end every connection
// answers as the store stands.
TEST_F(StoreAnswerConcurrency, KeptAnswersFollowTheStoreWhileConnectionsAsk)
{
    WebFilterRecord filter;
    filter.Name = "ads";
    filter.URLFilter = "ads";
    m_service->m_store.SetWebFilters({filter});
    AccountRecord bob = Account("bob");
    bob.WebFilter = 0;
    m_service->m_store.SetAccounts({bob});
    std::vector<TestConnection*> connections;
    for (int i = 0; i < 4; ++i)
        connections.push_back(&Connect("bob", 42000 + i));

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> askers;
    for (TestConnection* conn : connections) {
        askers.emplace_back([&, conn] {
            while (!done) {
                const int required = m_service->IsPasswordRequired(&conn->Slot);
                if (required != 0 && required != 1)
                    ++wrong;
                std::string logText;
                m_service->FilterUrl(&conn->Slot, "http://x/other", logText);
                if (!logText.empty())
                    ++wrong; // the filter never lists this URL
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        bob.EnableUserPassword = round % 2;
        m_service->m_store.SetAccounts({bob});
        filter.EnableURLFilter = round % 3 == 0 ? 1 : 0;
        m_service->m_store.SetWebFilters({filter});
    }
    done = true;
    for (auto& asker : askers)
        asker.join();
    EXPECT_EQ(wrong.load(), 0);

    // The last round left the password on and the URL filter off.
    for (TestConnection* conn : connections) {
        EXPECT_EQ(m_service->IsPasswordRequired(&conn->Slot), bob.EnableUserPassword);
        std::string logText;
        EXPECT_EQ(m_service->FilterUrl(&conn->Slot, "http://x/ads", logText),
                  filter.EnableURLFilter);
    }
}

} // namespace

#include "relay/MapUdpClients.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The listen thread adds and touches clients while their workers look them up and remove
// them, and a full table evicts: the table stays bounded and no access races.
TEST(MapUdpClientsConcurrency, ListenThreadAndWorkersShareTheTable)
{
    static constexpr std::size_t Capacity = 16;
    CMapUdpClients clients(Capacity);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&clients, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string key = std::to_string(t) + ":" + std::to_string(i % 40);
                auto record = clients.Touch(key, static_cast<std::uint64_t>(i));
                if (!record) {
                    record = std::make_shared<MapUdpClient>();
                    record->Socket = t * 1000 + i;
                    record->LastTick = static_cast<std::uint64_t>(i);
                    clients.Add(key, record);
                }
                if (i % 3 == 0 && clients.FindBySocket(key, record->Socket))
                    clients.Remove(key, record.get());
                EXPECT_LE(clients.Count(), Capacity);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(clients.Count(), Capacity);
}

} // namespace

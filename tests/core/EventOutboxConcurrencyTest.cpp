#include "core/EventOutbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Many engine threads fill one GUI's box while its sender empties it: every log line is either
// delivered or counted as lost, and state events are never lost.
TEST(EventOutboxConcurrencyTest, EveryLineIsDeliveredOrCounted)
{
    // Room for twice all the state events: the GUI is never given up here, only lines lost.
    CEventOutbox box(128);
    constexpr int kProducers = 6;
    constexpr int kLinesEach = 3000;
    std::atomic<int> producing{kProducers};
    std::size_t logLines = 0;
    std::size_t stateEvents = 0;
    std::thread sender([&] {
        for (;;) {
            std::string batch;
            const auto result = box.Take(batch, 5);
            for (char c : batch)
                (c == 'l' ? logLines : stateEvents) += 1;
            if (result == CEventOutbox::TakeResult::Closed)
                return;
            if (result == CEventOutbox::TakeResult::Idle && producing.load() == 0)
                box.Close();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kLinesEach; ++i)
                box.Push((i % 100 == p) ? "S" : "l", i % 100 != p);
            --producing;
        });
    for (auto& t : producers)
        t.join();
    sender.join();
    EXPECT_EQ(static_cast<std::size_t>(kProducers * (kLinesEach / 100)), stateEvents);
    EXPECT_EQ(static_cast<std::size_t>(kProducers * kLinesEach) - stateEvents,
              logLines + box.LostLogLines());
}

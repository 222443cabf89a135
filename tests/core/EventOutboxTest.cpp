/*
 * Checks how the outbox behaves when it fills up, closes or is never emptied. Events are pushed
 * with a flag that marks log lines, and Take hands the queued ones over joined in one string, so
 * the expected result can be written as a few letters.
 */
#include "core/EventOutbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pushes events named by single letters; lower case are log lines, upper case state events.
std::string Fill(CEventOutbox& box, const std::string& events)
{
    for (char c : events)
        box.Push(std::string(1, c), c >= 'a' && c <= 'z');
    std::string batch;
    box.Take(batch, 0);
    return batch;
}

TEST(EventOutboxTest, AFullBoxLosesItsOldestLogLinesAndKeepsStateEvents)
{
    struct Case {
        const char* meaning;
        std::size_t capacity;
        const char* pushed;
        const char* taken;
        // Traced for "aBcDe" with capacity 3: a, B and c fill the box, D pushes out a, e pushes
        // out c. "BDe" remains and 2 lines are lost.
        std::uint64_t lost;
    } cases[] = {
        {"room for all", 4, "aBc", "aBc", 0},
        {"oldest log lines go first", 3, "abcde", "cde", 2},
        {"state events stay, log lines around them go", 3, "aBcDe", "BDe", 2},
        {"no log line to drop: a new log line is lost itself", 2, "ABc", "AB", 1},
        {"state events may exceed the capacity", 2, "ABC", "ABC", 0},
    };
    for (const Case& c : cases) {
        CEventOutbox box(c.capacity);
        EXPECT_EQ(c.taken, Fill(box, c.pushed)) << c.meaning;
        EXPECT_EQ(c.lost, box.LostLogLines()) << c.meaning;
        EXPECT_EQ(c.lost > 0, box.TakeFirstLossNotice()) << c.meaning;
        // The notice is given once per box, so the second call returns false even after a loss.
        EXPECT_FALSE(box.TakeFirstLossNotice()) << "said once: " << c.meaning;
    }
}

TEST(EventOutboxTest, CloseAndOverrunEndTheSenderAfterWhatIsQueued)
{
    CEventOutbox box(2);
    box.Push("A", false);
    box.Close();
    box.Push("B", false); // after the close: not taken
    std::string batch;
    EXPECT_EQ(CEventOutbox::TakeResult::Events, box.Take(batch, 0));
    EXPECT_EQ("A", batch);
    EXPECT_EQ(CEventOutbox::TakeResult::Closed, box.Take(batch, 0));
    EXPECT_FALSE(box.IsOverrun());

    CEventOutbox idle(2);
    // An open, empty box answers Idle when the wait is over, which a sender must not mistake for
    // Closed.
    EXPECT_EQ(CEventOutbox::TakeResult::Idle, idle.Take(batch, 10));

    // Twice the capacity of state events that nobody takes: the GUI is given up.
    CEventOutbox stuck(2);
    // Five state events exceed 4, twice the capacity of 2.
    for (char c : std::string("ABCDE"))
        stuck.Push(std::string(1, c), false);
    EXPECT_TRUE(stuck.IsOverrun());
    std::string none;
    EXPECT_EQ(CEventOutbox::TakeResult::Closed, stuck.Take(none, 0));
    // An overrun box drops its queue, unlike a closed one, which still hands out what was pushed
    // before.
    EXPECT_EQ("", none);
}

} // namespace

/*
 * Checks how traffic is slowed to a rate limit, how a time allowance is used up, and how a change
 * of day is recognised. PayForBlock turns a block's size and the time since the stamp into a delay
 * and moves the stamp on; SleepRateLimit then waits that delay out in steps of at most a second,
 * watching for a cut connection. A manual clock and a recording sleeper replace real time, so the
 * tables state exact waits.
 */
#include "accounts/BandwidthMeter.h"
#include "core/Clock.h"
#include "core/ConnectionSlot.h"
#include "core/Sleeper.h"

#include "RecordingSleeper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct Block {
    int gapMs; // time since the previous block
    int bytes;
};

struct RateCase {
    const char* meaning;
    int limit;
    std::vector<Block> blocks;
    std::vector<std::uint32_t> sleeps; // all waits, in order
};

TEST(BandwidthMeter, RateLimitTable)
{
    // 65536 bytes at 10000 per second cost 6553.6 ms; the fraction is dropped, which leaves six
    // full steps and one of 553. A gap of 10000 ms covers that cost, but the surplus is not saved:
    // the following block pays in full. A gap of 700 ms covers the 500 ms of 5000 bytes.
    const RateCase cases[] = {
        {"first block after load passes free", 10000, {{0, 1 << 20}}, {}},
        {"block right after a paid one waits its cost in 1 s steps",
         10000,
         {{0, 1}, {0, 65536}},
         {1000, 1000, 1000, 1000, 1000, 1000, 553}},
        {"idle time pays for the next block only",
         10000,
         {{0, 1}, {10000, 65536}, {0, 65536}},
         {1000, 1000, 1000, 1000, 1000, 1000, 553}},
        {"a block that fits the idle time passes", 10000, {{0, 1}, {700, 5000}}, {}},
        {"back-to-back blocks each pay in full",
         1000,
         {{0, 1}, {0, 1500}, {0, 500}},
         {1000, 500, 500}},
        {"limit 0 imposes nothing", 0, {{0, 1}, {0, 1 << 20}}, {}},
    };
    ConnectionSlot active;
    active.State = SLOT_ACTIVE;
    for (const auto& c : cases) {
        CManualClock clock;
        RecordingSleeper sleeper(clock);
        // Zero stands for no earlier block, which is why the first block of a case costs nothing.
        std::uint64_t stamp = 0;
        for (const Block& b : c.blocks) {
            clock.Advance(std::chrono::milliseconds(b.gapMs));
            int delay = PayForBlock(stamp, b.bytes, c.limit, clock.TickMs());
            EXPECT_EQ(SleepRateLimit(delay, sleeper, active, ClientGoneWhen::HungUp), 1);
            EXPECT_EQ(stamp, clock.TickMs()) << c.meaning << ": stamp is paid up to the end";
        }
        EXPECT_EQ(sleeper.sleeps, c.sleeps) << c.meaning;
    }
}

TEST(BandwidthMeter, SleepStopsWithinASecondOfACut)
{
    CManualClock clock;
    ConnectionSlot slot;
    slot.State = SLOT_ACTIVE;
    // The connection is cut during the second step of its wait.
    struct CuttingSleeper : RecordingSleeper {
        CuttingSleeper(CManualClock& clock, ConnectionSlot& slot)
            : RecordingSleeper(clock), m_slot(slot)
        {
        }
        void SleepMs(std::uint32_t ms) override
        {
            // The base class records the step first, so a size of 2 means the second step is under
            // way.
            RecordingSleeper::SleepMs(ms);
            if (sleeps.size() == 2)
                m_slot.State = SLOT_KILLED;
        }
        ConnectionSlot& m_slot;
    } sleeper(clock, slot);
    // 6553 ms would take seven steps; the cut shows in the result 0 and in the absence of a third
    // step.
    EXPECT_EQ(SleepRateLimit(6553, sleeper, slot, ClientGoneWhen::HungUp), 0);
    EXPECT_EQ(sleeper.sleeps, (std::vector<std::uint32_t>{1000, 1000}));
}

TEST(BandwidthMeter, LeftTimeTable)
{
    struct Case {
        const char* meaning;
        std::uint64_t left;
        bool stampSet;
        std::uint64_t gapMs;
        std::uint64_t expectedLeft;
        // 1 just for the charge that brings the time to zero; time that was already zero gives 0,
        // so running out is signalled once.
        int ranOut;
    };
    // The free gap starts at exactly 300000 ms. One millisecond less is charged in full: 400000 -
    // 299999 = 100001.
    const Case cases[] = {
        {"gap charged", 5000, true, 1500, 3500, 0},
        {"time runs out", 1000, true, 1500, 0, 1},
        {"exactly used up", 1500, true, 1500, 0, 1},
        {"already out: no second write", 0, true, 1500, 0, 0},
        {"gap of five minutes is free", 1000, true, 300000, 1000, 0},
        {"gap just under five minutes is charged", 400000, true, 299999, 100001, 0},
        {"first block after load is free", 1000, false, 1500, 1000, 0},
        {"no time passed", 1000, true, 0, 1000, 0},
    };
    for (const auto& c : cases) {
        // A last stamp of 0 means no block was seen yet, so nothing is charged.
        const std::uint64_t last = c.stampSet ? 5000000 : 0;
        std::uint64_t left = c.left;
        EXPECT_EQ(ChargeLeftTime(left, last, 5000000 + c.gapMs), c.ranOut) << c.meaning;
        EXPECT_EQ(left, c.expectedLeft) << c.meaning;
    }
}

TEST(BandwidthMeter, DayChangeComparesTheWholeDate)
{
    // The comparison uses local time, so the zone is fixed to make the day borders below hold on
    // any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t jan15 = 1768521599; // 2026-01-15 23:59:59 UTC
    EXPECT_TRUE(IsSameLocalDate(jan15, jan15 - 86399));
    EXPECT_FALSE(IsSameLocalDate(jan15, jan15 + 1));
    EXPECT_FALSE(IsSameLocalDate(jan15, jan15 + 31 * 86400));  // same day of the next month
    EXPECT_FALSE(IsSameLocalDate(jan15, jan15 + 365 * 86400)); // same day of the next year
    unsetenv("TZ");
    // The C library keeps the zone it last read; without this call later tests in the process
    // would still run in UTC.
    tzset();
}

} // namespace

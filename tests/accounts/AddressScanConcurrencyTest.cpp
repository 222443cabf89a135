/*
 * Checks that a background address scan covers a range without gaps or repeats, reports its full
 * progress, and falls silent once stopped. Results come in through callbacks from worker threads,
 * so the tests gather them under a mutex or in atomics and read them after WaitForWorkers has seen
 * the worker count reach zero. The last test covers the range arithmetic alone, with no scan
 * running.
 */
#include "accounts/AddressScan.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Polls for about ten seconds at most (2000 x 5 ms), so a stuck worker fails the test instead of
// hanging it. ASSERT_EQ leaves just this helper; the caller goes on after a failure.
void WaitForWorkers()
{
    for (int i = 0; i < 2000 && CAddressScan::LiveWorkers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(CAddressScan::LiveWorkers(), 0);
}

TEST(AddressScanConcurrency, EveryAddressIsProbedOnceAndReportedInFull)
{
    // Declared outside the scan's block, so the data the callbacks capture by reference outlives
    // the scan.
    std::mutex lock;
    std::multiset<std::uint32_t> probed;
    std::set<std::uint32_t> found;
    std::vector<int> progress;
    {
        CAddressScan scan(
            [&](std::uint32_t address, std::string& mac, std::string&) {
                std::lock_guard<std::mutex> guard(lock);
                probed.insert(ntohl(address));
                // Any 300 consecutive addresses hold exactly 100 multiples of 3, hence the 100
                // finds expected below.
                if (ntohl(address) % 3 == 0)
                    mac = "0200aa000000";
                return !mac.empty();
            },
            8);
        scan.Start(
            0x0A000001, 300,
            [&](const CAddressScan::Found& f) {
                std::lock_guard<std::mutex> guard(lock);
                found.insert(ntohl(f.AddressNet));
            },
            [&](int finished, int total) {
                std::lock_guard<std::mutex> guard(lock);
                EXPECT_EQ(total, 300);
                progress.push_back(finished);
            });
        WaitForWorkers();
        EXPECT_FALSE(scan.IsRunning());
    }
    ASSERT_EQ(probed.size(), 300u);
    // The multiset keeps repeats and the set drops them; 300 in both means no address was probed
    // twice.
    EXPECT_EQ(std::set<std::uint32_t>(probed.begin(), probed.end()).size(), 300u);
    EXPECT_EQ(found.size(), 100u);
    ASSERT_EQ(progress.size(), 300u);
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], int(i) + 1); // counted under the report lock: in order
}

TEST(AddressScanConcurrency, NothingIsReportedOnceStopReturned)
{
    std::atomic<bool> stopped{false};
    std::atomic<int> lateReports{0};
    CAddressScan scan(
        [](std::uint32_t, std::string& mac, std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            mac = "0200aa000000";
            return true;
        },
        16);
    scan.Start(
        0x0A000001, 1000, [&](const CAddressScan::Found&) { lateReports += stopped ? 1 : 0; },
        [&](int, int) { lateReports += stopped ? 1 : 0; });
    // At 2 ms a probe, even sixteen at once need about 125 ms for 1000 addresses, so Stop cuts
    // into a running scan.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    scan.Stop();
    stopped = true;
    // Lets leftover workers finish before the counter is read; a report made after Stop would
    // otherwise be missed.
    WaitForWorkers();
    EXPECT_EQ(lateReports.load(), 0);
    EXPECT_FALSE(scan.IsRunning());
}

TEST(AddressScan, RangeRules)
{
    EXPECT_EQ(ScanAddressCount(0x0A000001, 0x0A0003E8), 1000);
    EXPECT_EQ(ScanAddressCount(0x0A000001, 0x0A0003E9), 0);
    EXPECT_EQ(ScanAddressCount(0x0A000002, 0x0A000001), 0);
    EXPECT_EQ(ScanAddressCount(0xFFFFFFFF, 0xFFFFFFFF), 1);
    // The full range holds 2^32 addresses, a count that wraps to 0 in 32 bits.
    EXPECT_EQ(ScanAddressCount(0, 0xFFFFFFFF), 0);
    const std::vector<platform::HostIPv4Interface> networks = {
        {.Address = htonl(0xC0A80514), .Netmask = htonl(0xFFFFFF00)},
        {.Address = htonl(0x0AC80201), .Netmask = htonl(0xFFFF0000)}};
    EXPECT_TRUE(IsRangeOnHostNetworks(0xC0A80501, 0xC0A805FF, networks));
    // Starts inside the first network but ends in the next /24, so both ends have to match.
    EXPECT_FALSE(IsRangeOnHostNetworks(0xC0A805F0, 0xC0A80605, networks));
    EXPECT_TRUE(IsRangeOnHostNetworks(0x0AC80001, 0x0AC803E8, networks));
    EXPECT_FALSE(IsRangeOnHostNetworks(0x08080808, 0x08080808, networks));
    EXPECT_FALSE(IsRangeOnHostNetworks(0xC0A80501, 0xC0A80501, {}));
}

} // namespace

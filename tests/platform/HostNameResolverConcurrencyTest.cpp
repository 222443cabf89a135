/*
 * Stresses one resolver from several threads while another thread moves the clock and replaces the
 * hosts file. Names starting with h come from that file and names starting with n from the
 * scripted server, in separate address ranges, so an answer from the wrong source or for another
 * name shows up as a mismatch.
 */
#include "platform/HostNameResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HostNameResolverFixture.h"

namespace {

// Lookups on many threads while the clock runs answers out of the cache and the hosts file is
// replaced: every lookup gets its own name's address.
TEST(HostNameResolverConcurrency, ParallelLookupsWhileAnswersExpireAndFilesChange)
{
    constexpr int kThreads = 8;
    constexpr int kLookups = 150;
    constexpr int kNames = 20;
    HostNameResolverFixture fixture;
    std::string hosts;
    for (int i = 0; i < kNames; ++i)
        hosts += "10.0.6." + std::to_string(i + 1) + " h" + std::to_string(i) + "\n";
    fixture.WriteHosts(hosts);
    auto server = fixture.Server([](const std::string& query) {
        // "n<i>.example.test" is 10.0.5.<i+1>, kept for a second.
        const std::string name = dnstest::QueryName(query);
        // stoi stops at the first dot: "n7.example.test" gives 7 and so 10.0.5.8.
        const std::string address = "10.0.5." + std::to_string(std::stoi(name.substr(1)) + 1);
        dnstest::ReplyPlan reply;
        reply.answers = {dnstest::ARecord(address.c_str(), 1)};
        return std::vector<dnstest::ReplyPlan>{reply};
    });
    // Made before any thread starts, because the fixture creates the resolver on first use without
    // a lock.
    fixture.Resolver();

    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int round = 0; !done; ++round) {
            // Three rounds move the clock by 1200 ms, past the one-second lifetime of an answer.
            fixture.Advance(400);
            fixture.WriteHosts(hosts + "# round " + std::to_string(round) + "\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLookups; ++i) {
                // Threads start at different names but overlap: thread 1 begins at 7, and its
                // lookup i = 2 asks for n9.example.test, expecting 10.0.5.10.
                const int n = (t * 7 + i) % kNames;
                const bool fromHosts = i % 3 == 0;
                const std::string name = (fromHosts ? "h" : "n") + std::to_string(n) +
                                         (fromHosts ? "" : ".example.test");
                const std::string expected =
                    (fromHosts ? "10.0.6." : "10.0.5.") + std::to_string(n + 1);
                if (fixture.Resolve(name) != expected)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Set only after the lookups are finished, so changes go on throughout; the join then ends the
    // use of fixture and hosts before they are destroyed.
    done = true;
    changer.join();
    EXPECT_EQ(0, wrong.load());
}

} // namespace

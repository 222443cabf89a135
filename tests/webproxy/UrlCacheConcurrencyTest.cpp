/*
 * Runs four writer threads and four reader threads on one URL of a single cache and judges the
 * result after they have all ended. Each writer fills its bodies with one letter of its own, so a
 * reader can tell a mixed body from a whole one without knowing who wrote it. The threads share
 * the cache and a few atomic counters. Writers are joined first, then the flag that stops the
 * readers is raised, so reading goes on for as long as anything is being replaced.
 */
#include "webproxy/UrlCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "core/TempHome.h"

namespace {

// Writers of one URL with different bodies and readers at the same time: every entry a reader
// opens is one writer's whole body, never a mix or a part. Small bodies are held in memory by
// the readers' opens and dropped by the writers' commits.
class UrlCacheConcurrency : public ::testing::TestWithParam<std::size_t> {};

// The larger body goes in as 49 appends (48 of 4096 bytes, then 3392), the smaller as a single one
// of 300.
INSTANTIATE_TEST_SUITE_P(BodySizes, UrlCacheConcurrency, ::testing::Values(200000, 300));

TEST_P(UrlCacheConcurrency, ReadersSeeOneWholeEntryWhileWritersReplaceIt)
{
    TempHome home;
    UrlCache cache(home.Path("Cache"), 64 << 20);
    const std::string url = "http://h/shared";
    const std::string header = "HTTP/1.1 200 OK\r\n\r\n";
    constexpr int kWriters = 4;
    const std::size_t kBodyBytes = GetParam();
    std::atomic<bool> done{false};
    std::atomic<int> commits{0};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value, since the loop variable changes while the
        // thread runs; everything captured by reference outlives the joins below.
        threads.emplace_back([&, w] {
            const std::string body(kBodyBytes, static_cast<char>('a' + w));
            for (int round = 0; round < 30; ++round) {
                UrlCache::Writer writer = cache.BeginEntry(url, "", header, round);
                // Another writer may hold this URL at the moment; the round is then given up, not
                // repeated, so commits can stay below 4 * 30 = 120.
                if (!writer.Valid()) {
                    continue;
                }
                for (std::size_t at = 0; at < body.size(); at += 4096) {
                    writer.Append(body.data() + at, std::min<std::size_t>(4096, body.size() - at));
                }
                if (writer.Commit()) {
                    ++commits;
                }
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            while (!done) {
                CachedPage page;
                // Nothing is found until the first commit, so a miss is no bad read.
                if (!cache.Open(url, page)) {
                    continue;
                }
                std::string body;
                char block[4096];
                // A read error also ends the loop, and the body left short by it is counted as bad
                // below.
                for (long n; (n = page.ReadBody(block, sizeof(block))) > 0;) {
                    body.append(block, static_cast<std::size_t>(n));
                }
                ++reads;
                // The size is compared first, so body[0] is looked at only when there is a body.
                const bool oneWriters = body.size() == kBodyBytes &&
                                        body.find_first_not_of(body[0]) == std::string::npos;
                if (!oneWriters || page.Header != header) {
                    ++badReads;
                }
            }
        });
    }
    // The writers were started first and so hold the first kWriters places of the vector.
    for (int w = 0; w < kWriters; ++w) {
        threads[static_cast<std::size_t>(w)].join();
    }
    done = true;
    for (std::size_t i = kWriters; i < threads.size(); ++i) {
        threads[i].join();
    }
    EXPECT_GT(commits.load(), 0);
    // The number of reads is printed on failure, to show how many reads the bad ones were among.
    EXPECT_EQ(badReads.load(), 0) << reads.load() << " reads";
    EXPECT_EQ(cache.EntryCount(), 1u);
}

} // namespace

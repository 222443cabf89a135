#include "accounts/AccessLogQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines of the file without its count header.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t pos = 10; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Lines in the file within a few seconds, without a flush.
bool WaitForLines(const std::string& path, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (LinesOf(ReadWhole(path)).size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A queue far smaller than what the producers write: they wait for room, and every line
// arrives once, whole, with the count of its file.
TEST(AccessLogQueueConcurrencyTest, AFullQueueSlowsProducersAndLosesNoLine)
{
    char name[] = "/tmp/tarvixo-logqueue-XXXXXX";
    const std::string log = std::string(mkdtemp(name)) + "/Log";
    const std::string files[] = {log + "/a.txt", log + "/b.txt"};
    constexpr int kProducers = 6;
    constexpr int kLines = 400;
    CAccessLogQueue queue(4);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kLines; ++i) {
                AccessLogEntry entry;
                entry.Path = files[i % 2];
                entry.Folder = log;
                entry.LineWithEnd = std::to_string(p) + "-" + std::to_string(i) + "\r\n";
                entry.MaxLine = 100000;
                queue.Push(std::move(entry));
            }
        });
    // A stop in the middle writes what is queued; the next lines start the writer again.
    queue.Stop();
    for (auto& t : producers)
        t.join();
    queue.Flush();

    std::set<std::string> seen;
    for (const std::string& path : files) {
        const std::string text = ReadWhole(path);
        const std::vector<std::string> lines = LinesOf(text);
        char header[16];
        std::snprintf(header, sizeof header, "%08zu\r\n", lines.size());
        EXPECT_EQ(header, text.substr(0, 10)) << path;
        seen.insert(lines.begin(), lines.end());
    }
    EXPECT_EQ(static_cast<std::size_t>(kProducers * kLines), seen.size());
    queue.Stop();
    std::filesystem::remove_all(std::filesystem::path(log).parent_path());
}

// Producers link their lines without a lock while flushes come between them: a flush returns
// only once every line pushed before it is in the file, and each producer's lines keep their
// order.
TEST(AccessLogQueueConcurrencyTest, FlushesSeeEveryEarlierLineAndProducersKeepTheirOrder)
{
    char name[] = "/tmp/tarvixo-logqueue-XXXXXX";
    const std::string log = std::string(mkdtemp(name)) + "/Log";
    const std::string path = log + "/a.txt";
    constexpr int kProducers = 6;
    constexpr int kLines = 1500;
    CAccessLogQueue queue(64);
    std::atomic<int> pushed[kProducers];
    for (auto& count : pushed)
        count = 0;
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kLines; ++i) {
                AccessLogEntry entry;
                entry.Path = path;
                entry.Folder = log;
                entry.LineWithEnd = std::to_string(p) + "-" + std::to_string(i) + "\r\n";
                entry.MaxLine = 100000;
                queue.Push(std::move(entry));
                pushed[p] = i + 1;
            }
        });
    int missing = 0;
    int flushes = 0;
    std::thread flusher([&] {
        while (!done) {
            int before[kProducers];
            for (int p = 0; p < kProducers; ++p)
                before[p] = pushed[p];
            queue.Flush();
            ++flushes;
            const std::vector<std::string> lines = LinesOf(ReadWhole(path));
            const std::set<std::string> seen(lines.begin(), lines.end());
            for (int p = 0; p < kProducers; ++p)
                if (before[p] > 0 &&
                    !seen.count(std::to_string(p) + "-" + std::to_string(before[p] - 1)))
                    ++missing;
        }
    });
    for (auto& t : producers)
        t.join();
    done = true;
    flusher.join();
    queue.Flush();

    EXPECT_EQ(missing, 0) << flushes << " flushes";
    int next[kProducers] = {};
    int outOfOrder = 0;
    const std::vector<std::string> lines = LinesOf(ReadWhole(path));
    for (const std::string& line : lines) {
        const std::size_t dash = line.find('-');
        const int p = std::stoi(line.substr(0, dash));
        const int i = std::stoi(line.substr(dash + 1));
        if (i != next[p])
            ++outOfOrder;
        next[p] = i + 1;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kProducers * kLines));
    EXPECT_EQ(outOfOrder, 0);
    queue.Stop();
    std::filesystem::remove_all(std::filesystem::path(log).parent_path());
}

// After a batch the writer waits a moment for more lines before it sleeps until woken: a line
// that comes while it waits, and one that comes once it sleeps, both reach the file unasked.
TEST(AccessLogQueueConcurrencyTest, LinesReachTheFileWithoutAFlushAtAnyPaceOfArrival)
{
    char name[] = "/tmp/tarvixo-logqueue-XXXXXX";
    const std::string log = std::string(mkdtemp(name)) + "/Log";
    const std::string path = log + "/a.txt";
    CAccessLogQueue queue;
    const struct {
        const char* meaning;
        int pauseBeforeMs;
    } arrivals[] = {
        {"first line: starts the writer", 0},
        {"at once: the writer still waits for more", 0},
        {"after a pause: the writer sleeps", 300},
        {"right after that", 0},
    };
    std::size_t count = 0;
    for (const auto& arrival : arrivals) {
        std::this_thread::sleep_for(std::chrono::milliseconds(arrival.pauseBeforeMs));
        AccessLogEntry entry;
        entry.Path = path;
        entry.Folder = log;
        entry.LineWithEnd = std::string(arrival.meaning) + "\r\n";
        entry.MaxLine = 100000;
        queue.Push(std::move(entry));
        ++count;
        EXPECT_TRUE(WaitForLines(path, count)) << arrival.meaning;
    }
    queue.Stop();
    std::filesystem::remove_all(std::filesystem::path(log).parent_path());
}

} // namespace

#include "MeteringFixture.h"

#include <thread>

namespace {

using AccessLogConcurrency = MeteringFixture;

TEST_F(AccessLogConcurrency, CountMatchesLinesAndNoLineIsInterleaved)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                m_service->WriteAccessLog(nullptr, "GET http://h/" + std::to_string(t), 200, i,
                                          "HTTP", std::string(200, 'a' + t), "user");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    m_service->FlushAccessLog();

    const std::string text = ReadFile(LogFolder() + "/log20260115.txt");
    ASSERT_GE(text.size(), 10u);
    EXPECT_EQ(text.substr(0, 10), "00004000\r\n");
    std::size_t lines = 0;
    std::size_t pos = 10;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(pos, end - pos);
        const char thread = line[line.size() - 2];
        EXPECT_EQ(line.rfind("- - user [", 0), 0u);
        EXPECT_NE(line.find("\"" + std::string(200, thread) + "\""), std::string::npos);
        ++lines;
        pos = end + 2;
    }
    EXPECT_EQ(lines, 4000u);
}

} // namespace

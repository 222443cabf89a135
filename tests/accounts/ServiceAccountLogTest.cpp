#include "MeteringFixture.h"

#include <filesystem>

namespace {

using ServiceAccountLog = MeteringFixture;

TEST_F(ServiceAccountLog, OneLinePerRequestInTheFileOfTheDay)
{
    m_service->m_store.SetAccounts({Account("bob")});
    TestConnection& bob = Connect("bob", 40001, "10.0.1.5");
    TestConnection& anon = Connect("Unknown", 40002, "10.0.1.6");
    m_service->WriteAccessLog(&bob.Slot, "GET http://a.example/ HTTP/1.1", 200, 1234, "HTTP",
                              "Title\r\nforged", "");
    m_service->WriteAccessLog(&anon.Slot, "ftp://u:secret@h.example/f", 403, 0, "WEBFTP", "", "");
    m_service->WriteAccessLog(&anon.Slot, "GET http://a.example/logo.png HTTP/1.1", 200, 9, "HTTP",
                              "", ""); // a picture: not logged
    m_service->WriteAccessLog(nullptr, "RETR x", 200, 5, "FTP", "", "carol");
    m_service->FlushAccessLog();

    const std::string text = ReadFile(LogFolder() + "/log20260115.txt");
    EXPECT_EQ(text,
              "00000003\r\n"
              "10.0.1.5 - bob [15/Jan/2026:23:50:00 +0000] \"GET http://a.example/ HTTP/1.1\" "
              "200 1234 \"HTTP\" \"Titleforged\"\r\n"
              "10.0.1.6 - Unknown [15/Jan/2026:23:50:00 +0000] \"ftp://u:***@h.example/f\" "
              "403 0 \"WEBFTP\" \"\"\r\n"
              "- - carol [15/Jan/2026:23:50:00 +0000] \"RETR x\" 200 5 \"FTP\" \"\"\r\n");
    ASSERT_EQ(m_guiLines.size(), 3u);
    EXPECT_EQ(m_guiLines[0].find("\r"), std::string::npos);
}

TEST_F(ServiceAccountLog, OldFilesArePurgedByTheInjectedClock)
{
    std::filesystem::create_directories(LogFolder());
    const std::string old = LogFolder() + "/log20260108.txt";
    const std::string oldTraffic = LogFolder() + "/data20260108.txt";
    const std::string recent = LogFolder() + "/log20260109.txt";
    for (const std::string& p : {old, oldTraffic, recent})
        std::ofstream(p) << "00000001\r\nx\r\n";
    auto at = [](std::time_t t) {
        return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t));
    };
    const std::time_t now = m_clock.Now();
    std::filesystem::last_write_time(old, at(now - 7 * 86400));
    std::filesystem::last_write_time(oldTraffic, at(now - 8 * 86400));
    std::filesystem::last_write_time(recent, at(now - 7 * 86400 + 60));

    g_Settings.Modify([](SettingsData& d) { d.MaxSaveDays = 0; });
    m_service->WriteAccessLog(nullptr, "GET /", 200, 0, "HTTP", "", "");
    m_service->FlushAccessLog();
    EXPECT_TRUE(std::filesystem::exists(old)) << "MaxSaveDays 0 purges nothing";
    EXPECT_FALSE(std::filesystem::exists(LogFolder() + "/log20260115.txt")) << "and writes nothing";
    EXPECT_EQ(m_guiLines.size(), 1u) << "but the GUI still gets the line";

    g_Settings.Modify([](SettingsData& d) { d.MaxSaveDays = 7; });
    m_service->WriteAccessLog(nullptr, "GET /", 200, 0, "HTTP", "", "");
    m_service->FlushAccessLog();
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(oldTraffic));
    EXPECT_TRUE(std::filesystem::exists(recent));

    m_clock.Advance(std::chrono::minutes(11)); // the next day: a newer cutoff
    m_service->WriteAccessLog(nullptr, "GET /", 200, 0, "HTTP", "", "");
    m_service->FlushAccessLog();
    EXPECT_FALSE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(LogFolder() + "/log20260115.txt"));
    EXPECT_TRUE(std::filesystem::exists(LogFolder() + "/log20260116.txt"));
}

TEST_F(ServiceAccountLog, DeletedFileNextDayAndPurgeAtMostOnceAMinute)
{
    auto write = [this](const char* request) {
        m_service->WriteAccessLog(nullptr, request, 200, 0, "HTTP", "", "");
        m_service->FlushAccessLog();
    };
    auto line = [](const char* stamp, const char* request) {
        return std::string("- - - [") + stamp + " +0000] \"" + request +
               "\" 200 0 \"HTTP\" \"\"\r\n";
    };
    const std::string today = LogFolder() + "/log20260115.txt";
    write("GET /1");
    ASSERT_EQ(ReadFile(today), "00000001\r\n" + line("15/Jan/2026:23:50:00", "GET /1"));

    std::filesystem::remove(today); // the administrator deletes the open file
    write("GET /2");
    EXPECT_EQ(ReadFile(today), "00000001\r\n" + line("15/Jan/2026:23:50:00", "GET /2"));

    const std::string old = LogFolder() + "/log20260101.txt";
    std::ofstream(old) << "00000001\r\nx\r\n";
    std::filesystem::last_write_time(
        old, std::chrono::file_clock::from_sys(
                 std::chrono::system_clock::from_time_t(m_clock.Now() - 8 * 86400)));
    m_clock.Advance(std::chrono::seconds(30));
    write("GET /3");
    EXPECT_TRUE(std::filesystem::exists(old)) << "the folder was searched less than a minute ago";
    m_clock.Advance(std::chrono::seconds(31));
    write("GET /4");
    EXPECT_FALSE(std::filesystem::exists(old));

    m_clock.Advance(std::chrono::minutes(10)); // 2026-01-16 00:01:01
    write("GET /5");
    EXPECT_EQ(ReadFile(today), "00000003\r\n" + line("15/Jan/2026:23:50:00", "GET /2") +
                                   line("15/Jan/2026:23:50:30", "GET /3") +
                                   line("15/Jan/2026:23:51:01", "GET /4"));
    EXPECT_EQ(ReadFile(LogFolder() + "/log20260116.txt"),
              "00000001\r\n" + line("16/Jan/2026:00:01:01", "GET /5"));
}

} // namespace

#include "MeteringFixture.h"

#include <filesystem>

namespace {

using ServiceAccountLog = MeteringFixture;

TEST_F(ServiceAccountLog, OneLinePerRequestInTheFileOfTheDay)
{
    service_->m_store.SetAccounts({Account("bob")});
    TestConnection& bob = Connect("bob", 40001, "10.0.1.5");
    TestConnection& anon = Connect("Unknown", 40002, "10.0.1.6");
    service_->WriteAccessLog(&bob.Slot, "GET http://a.example/ HTTP/1.1", 200, 1234, "HTTP",
                             "Title\r\nforged", "");
    service_->WriteAccessLog(&anon.Slot, "ftp://u:secret@h.example/f", 403, 0, "WEBFTP", "", "");
    service_->WriteAccessLog(&anon.Slot, "GET http://a.example/logo.png HTTP/1.1", 200, 9, "HTTP",
                             "", ""); // a picture: not logged
    service_->WriteAccessLog(nullptr, "RETR x", 200, 5, "FTP", "", "carol");

    const std::string text = ReadFile(LogFolder() + "/log20260115.txt");
    EXPECT_EQ(text,
              "00000003\r\n"
              "10.0.1.5 - bob [15/Jan/2026:23:50:00 +0000] \"GET http://a.example/ HTTP/1.1\" "
              "200 1234 \"HTTP\" \"Titleforged\"\r\n"
              "10.0.1.6 - Unknown [15/Jan/2026:23:50:00 +0000] \"ftp://u:***@h.example/f\" "
              "403 0 \"WEBFTP\" \"\"\r\n"
              "- - carol [15/Jan/2026:23:50:00 +0000] \"RETR x\" 200 5 \"FTP\" \"\"\r\n");
    ASSERT_EQ(guiLines_.size(), 3u);
    EXPECT_EQ(guiLines_[0].find("\r"), std::string::npos);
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
    const std::time_t now = clock_.Now();
    std::filesystem::last_write_time(old, at(now - 7 * 86400));
    std::filesystem::last_write_time(oldTraffic, at(now - 8 * 86400));
    std::filesystem::last_write_time(recent, at(now - 7 * 86400 + 60));

    g_Settings.Modify([](SettingsData& d) { d.MaxSaveDays = 0; });
    service_->WriteAccessLog(nullptr, "GET /", 200, 0, "HTTP", "", "");
    EXPECT_TRUE(std::filesystem::exists(old)) << "MaxSaveDays 0 purges nothing";
    EXPECT_FALSE(std::filesystem::exists(LogFolder() + "/log20260115.txt"))
        << "and writes nothing";
    EXPECT_EQ(guiLines_.size(), 1u) << "but the GUI still gets the line";

    g_Settings.Modify([](SettingsData& d) { d.MaxSaveDays = 7; });
    service_->WriteAccessLog(nullptr, "GET /", 200, 0, "HTTP", "", "");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(oldTraffic));
    EXPECT_TRUE(std::filesystem::exists(recent));

    clock_.Advance(std::chrono::minutes(11)); // the next day: a newer cutoff
    service_->WriteAccessLog(nullptr, "GET /", 200, 0, "HTTP", "", "");
    EXPECT_FALSE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(LogFolder() + "/log20260115.txt"));
    EXPECT_TRUE(std::filesystem::exists(LogFolder() + "/log20260116.txt"));
}

} // namespace

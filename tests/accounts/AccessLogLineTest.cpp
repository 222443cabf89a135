#include "accounts/AccessLogLine.h"
#include "accounts/AccessLogFile.h"
#include "platform/TimeZone.h"

#include "AccountsFixture.h"
#include "platform/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(AccessLogLine, ZoneIsStandardTimeWithMinutes)
{
    struct Case {
        const char* zone;
        const char* expected;
    };
    const Case cases[] = {
        {"Asia/Shanghai", "+0800"},
        {"America/St_Johns", "-0330"}, // standard time, also while daylight saving is on
        {"Asia/Kolkata", "+0530"},
        {"UTC", "+0000"},
        {"<M0030>0:30", "-0030"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.zone);
        EXPECT_EQ(FormatZone(platform::StandardTimeBiasMinutes()), c.expected) << c.zone;
    }
}

TEST(AccessLogLine, FormatsAllFieldsInOrder)
{
    ScopedTimeZone tz("Asia/Shanghai");
    AccessLogLine line{"192.168.0.5", "bob",  "GET http://x.example/ HTTP/1.1", 200, 12345678901LL,
                       "HTTP",        "Title"};
    // 2026-03-04 01:02:03 UTC is 09:02:03 in Shanghai.
    EXPECT_EQ(FormatAccessLogLine(line, 1772586123, platform::StandardTimeBiasMinutes()),
              "192.168.0.5 - bob [04/Mar/2026:09:02:03 +0800] \"GET http://x.example/ HTTP/1.1\" "
              "200 12345678901 \"HTTP\" \"Title\"");
}

TEST(AccessLogLine, FieldsCannotBreakTheLineNorShowPasswords)
{
    struct Case {
        const char* meaning;
        const char* request;
        const char* extra;
        const char* expectedRequest;
        const char* expectedExtra;
    };
    const Case cases[] = {
        {"CR LF in request", "GET /a\r\nX: y", "", "GET /aX: y", ""},
        {"bare LF in extra", "GET /", "Title\nforged line", "GET /", "Titleforged line"},
        {"bare CR", "GET /\r", "a\rb", "GET /", "ab"},
        {"password in URL", "ftp://u:secret@h.example/file", "", "ftp://u:***@h.example/file", ""},
        {"password in request line", "GET http://me:pw@h/x HTTP/1.1", "",
         "GET http://me:***@h/x HTTP/1.1", ""},
        {"user without password kept", "ftp://anonymous@h/", "", "ftp://anonymous@h/", ""},
        {"@ in the path is no user", "http://h/a:b@c", "", "http://h/a:b@c", ""},
        {"every URL masked", "http://a:1@x/ http://b:2@y/", "", "http://a:***@x/ http://b:***@y/",
         ""},
    };
    for (const auto& c : cases) {
        AccessLogLine line{"10.0.0.1", "-", c.request, 200, 0, "HTTP", c.extra};
        std::string text = FormatAccessLogLine(line, 0, 0);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << c.meaning;
        EXPECT_NE(text.find(std::string("\"") + c.expectedRequest + "\" 200"), std::string::npos)
            << c.meaning << ": " << text;
        EXPECT_NE(text.find(std::string("\"HTTP\" \"") + c.expectedExtra + "\""), std::string::npos)
            << c.meaning << ": " << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << c.meaning;
    }
}

TEST(AccessLogLine, PictureRequestsTable)
{
    struct Case {
        std::string request;
        int picture;
    };
    const Case cases[] = {
        {"GET http://h/A.GIF HTTP/1.1", 1},
        {"GET http://h/data.json HTTP/1.1", 1}, // contains ".js"
        {"GET http://h/page.jsp?x=app.js HTTP/1.1", 0},
        {"GET http://h/style.CSS", 1},
        {"GET http://h/index.html", 0},
        {"GET http://h/" + std::string(4096, 'a') + ".png", 0}, // long requests always logged
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPictureRequest(c.request), c.picture) << c.request.substr(0, 40);
}

TEST(AccessLogFile, CountHeaderAndMaxLine)
{
    TempFolder folder;
    const std::string path = folder.File("log.txt");
    EXPECT_EQ(AppendAccessLogFile(path, "one\r\n", 2), 1);
    EXPECT_EQ(ReadFileBytes(path), "00000001\r\none\r\n");
    EXPECT_EQ(AppendAccessLogFile(path, "two\r\n", 2), 1);
    EXPECT_EQ(AppendAccessLogFile(path, "three\r\n", 2), 1);
    EXPECT_EQ(AppendAccessLogFile(path, "four\r\n", 2), 0);
    EXPECT_EQ(ReadFileBytes(path), "00000003\r\none\r\ntwo\r\nthree\r\n");
}

TEST(AccessLogFile, FileWithoutCountStartsAgain)
{
    TempFolder folder;
    const std::string path = folder.File("log20260101.txt");
    std::ofstream(path) << "garbage that is no count\r\n";
    EXPECT_EQ(AppendAccessLogFile(path, "line\r\n", 10000), 1);
    EXPECT_EQ(ReadFileBytes(path), "00000001\r\nline\r\n");
}

TEST(AccessLogFile, PathPerDayOrSingle)
{
    ScopedTimeZone tz("UTC");
    EXPECT_EQ(AccessLogFilePath("/l", true, 1772586123), "/l/log20260304.txt");
    EXPECT_EQ(AccessLogFilePath("/l", false, 1772586123), "/l/log.txt");
}

TEST(AccessLogFile, PurgeDeletesOldLogAndTrafficFilesOnly)
{
    TempFolder folder;
    const std::time_t now = 1772586123;
    const std::time_t cutoff = now - 7 * 86400;
    struct Case {
        const char* name;
        std::time_t written;
        bool deleted;
    };
    const Case cases[] = {
        {"log20260225.txt", cutoff, true}, // exactly at the cutoff
        {"LOG.TXT", cutoff - 100, true},   // any letter case
        {"data20260220.txt", cutoff - 86400, true},
        {"log20260226.txt", cutoff + 1, false}, // newer
        {"other.txt", cutoff - 86400, false},   // not a log or traffic file
        {"log.csv", cutoff - 86400, false},
    };
    for (const auto& c : cases) {
        const std::string p = folder.File(c.name);
        std::ofstream(p) << "x";
        auto sys = std::chrono::system_clock::from_time_t(c.written);
        fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
    }
    fs::create_directory(folder.File("log_dir.txt"));
    EXPECT_EQ(PurgeOldLogFiles(folder.Path(), cutoff), 3);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder.File(c.name)), !c.deleted) << c.name;
    EXPECT_TRUE(fs::exists(folder.File("log_dir.txt")));
}

} // namespace

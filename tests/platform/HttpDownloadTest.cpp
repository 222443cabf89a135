#include "platform/HttpDownload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/DownloadServerProcess.h"
#include "core/TempHome.h"

using namespace platform;

namespace {

class RecordingProgress : public IDownloadProgress {
public:
    void SetRange(int low, int high) override { Ranges.push_back({low, high}); }
    void SetPos(int pos) override { Positions.push_back(pos); }
    void Pump() override
    {
        ++Pumps;
        if (OnPump)
            OnPump();
    }
    std::vector<std::pair<int, int>> Ranges;
    std::vector<int> Positions;
    int Pumps = 0;
    std::function<void()> OnPump;
};

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_home.Path("served"));
        std::filesystem::create_directories(m_home.Path("target"));
        m_server = std::make_unique<DownloadServerProcess>(m_home.Path("served"), false);
        ASSERT_GT(m_server->Port(), 0);
    }
    void Serve(const std::string& name, const std::string& bytes)
    {
        m_home.Write("served/" + name, bytes);
    }
    std::string Target() const { return m_home.Path("target/file.bin"); }
    // Files in the target folder other than the target itself (left-over temporary files).
    int StrayFiles() const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_home.Path("target")))
            count += entry.path().filename() != "file.bin";
        return count;
    }

    TempHome m_home;
    std::unique_ptr<DownloadServerProcess> m_server;
};

} // namespace

TEST_F(HttpDownloadTest, FailuresLeaveTheOldFileAndCompleteBodiesReplaceIt)
{
    const std::string body(70000, 'b'); // more than one chunk
    Serve("pkg.bin", body);
    struct Case {
        const char* Path;
        std::uint64_t Expected; // 0: failure, the old file stays
        DownloadRefusal Refusal = DownloadRefusal::None;
    };
    const Case cases[] = {
        {"/files/missing.bin", 0},
        {"/status/500", 0},
        {"/status/401", 0, DownloadRefusal::AccessDenied},
        {"/status/402", 0, DownloadRefusal::AccountExpired},
        {"/empty", 0},
        {"/short/10000", 0}, // ends before its Content-Length
        {"/nolength/5000", 5000},
        {"/files/pkg.bin", body.size()},
        {"/redirect/pkg.bin", body.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        m_home.Write("target/file.bin", "old contents");
        const std::uint64_t written = HttpDownloadToFile(m_server->Url(c.Path), Target());
        EXPECT_EQ(c.Expected, written);
        EXPECT_EQ(c.Refusal, LastDownloadRefusal());
        const std::string now = m_home.Read("target/file.bin");
        if (c.Expected == 0)
            EXPECT_EQ("old contents", now);
        else
            EXPECT_EQ(c.Expected, now.size());
        EXPECT_EQ(0, StrayFiles());
    }
    std::filesystem::remove(Target());
    EXPECT_EQ(0u, HttpDownloadToFile(m_server->Url("/status/404"), Target()));
    EXPECT_FALSE(std::filesystem::exists(Target()));
}

TEST_F(HttpDownloadTest, StopsAtTheAnnouncedLengthWithoutWaitingForTheServerToClose)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(3000u, HttpDownloadToFile(m_server->Url("/hold/3000"), Target()));
    // The server keeps the connection open for 20 s after the body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(HttpDownloadTest, ProgressMovesOnlyWhenTheLengthIsKnown)
{
    Serve("pkg.bin", std::string(200000, 'p'));
    RecordingProgress withLength;
    DownloadOptions options;
    options.Progress = &withLength;
    EXPECT_EQ(200000u, HttpDownloadToFile(m_server->Url("/files/pkg.bin"), Target(), options));
    ASSERT_EQ(1u, withLength.Ranges.size());
    EXPECT_EQ(std::make_pair(0, 100), withLength.Ranges[0]);
    ASSERT_FALSE(withLength.Positions.empty());
    EXPECT_TRUE(std::is_sorted(withLength.Positions.begin(), withLength.Positions.end()));
    EXPECT_EQ(100, withLength.Positions.back());
    EXPECT_GT(withLength.Pumps, 0);

    RecordingProgress withoutLength;
    options.Progress = &withoutLength;
    EXPECT_EQ(5000u, HttpDownloadToFile(m_server->Url("/nolength/5000"), Target(), options));
    EXPECT_TRUE(withoutLength.Positions.empty());
    EXPECT_GT(withoutLength.Pumps, 0);
}

TEST_F(HttpDownloadTest, ClearingTheContinueFlagMidBodyFailsAndKeepsTheOldFile)
{
    m_home.Write("target/file.bin", "old contents");
    std::atomic<int> keepGoing{1};
    RecordingProgress progress;
    progress.OnPump = [&] { keepGoing = 0; };
    DownloadOptions options;
    options.Progress = &progress;
    options.KeepGoing = &keepGoing;
    EXPECT_EQ(0u, HttpDownloadToFile(m_server->Url("/slow/100000"), Target(), options));
    EXPECT_EQ("old contents", m_home.Read("target/file.bin"));
    EXPECT_EQ(0, StrayFiles());
}

TEST_F(HttpDownloadTest, TextAndBufferKeepEveryByteWithinTheirLimits)
{
    const std::string tail(70000, 't');
    const std::string body = std::string("first\0second", 12) + tail + std::string("\0end", 4);
    Serve("text.txt", body);
    EXPECT_EQ(body, HttpDownloadToString(m_server->Url("/files/text.txt")));
    EXPECT_EQ("", HttpDownloadToString(m_server->Url("/status/404")));

    std::vector<char> buffer;
    EXPECT_EQ(body.size(),
              HttpDownloadToBuffer(m_server->Url("/files/text.txt"), buffer, body.size()));
    EXPECT_EQ(body, std::string(buffer.begin(), buffer.end()));
    EXPECT_EQ(0u, HttpDownloadToBuffer(m_server->Url("/files/text.txt"), buffer, body.size() - 1));
    EXPECT_TRUE(buffer.empty());
}

TEST_F(HttpDownloadTest, CredentialsInsideTheUrlAreNeverSent)
{
    const std::string withUserInUrl =
        "http://someone:secret@127.0.0.1:" + std::to_string(m_server->Port()) + "/headers";
    const std::string headers = HttpDownloadToString(withUserInUrl);
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(std::string::npos, headers.find("Authorization"));
    EXPECT_NE(std::string::npos, headers.find("Cache-Control: no-cache"));
    EXPECT_EQ(std::string::npos, headers.find("User-Agent"));

    DownloadOptions options;
    options.User = "someone";
    options.Password = "secret";
    EXPECT_NE(std::string::npos, HttpDownloadToString(m_server->Url("/headers"), options)
                                     .find("Authorization: Basic c29tZW9uZTpzZWNyZXQ="));
}

TEST(HttpDownloadUrl, OnlyHttpAndHttpsAreFetched)
{
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ("", HttpDownloadToString(url));
    }
}

TEST(HttpDownloadTls, HttpsIsCheckedAgainstTheTrustedCertificates)
{
    TempHome home;
    DownloadServerProcess server(home.Dir(), true);
    ASSERT_GT(server.Port(), 0);
    home.Write("page.txt", "over tls");
    SetDownloadCaFileForTest(server.CaFile());
    EXPECT_EQ("over tls", HttpDownloadToString(server.Url("/files/page.txt", "https")));
    // The same server asked in the clear does not answer with the page.
    EXPECT_EQ("", HttpDownloadToString(server.Url("/files/page.txt", "http")));
    // A certificate that nothing trusted signed is refused.
    SetDownloadCaFileForTest("/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ("", HttpDownloadToString(server.Url("/files/page.txt", "https")));
    SetDownloadCaFileForTest("");
}

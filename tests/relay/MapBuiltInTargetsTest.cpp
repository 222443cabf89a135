#include "relay/MapBuiltInTargets.h"

#include <gtest/gtest.h>

#include "core/ProgramVersion.h"
#include "core/UrlCoding.h"
#include "platform/NetAddress.h"

namespace {

constexpr char kHeader[] = "HTTP/1.0 200 OK\r\nServer: Tarvixo/" TARVIXO_VERSION_TEXT "\r\n"
                           "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n\r\n";

TEST(MapBuiltInTargets, AutoProxyAnswerNamesTheAddressTheClientUsed)
{
    const std::uint32_t address = platform::ParseDottedIPv4("192.168.0.1");
    EXPECT_EQ(BuildAutoProxyAnswer("", address, 808),
              std::string(kHeader) +
                  "function FindProxyForURL(url, host)\r\n{\r\nreturn \"PROXY 192.168.0.1:808\";}");
    // A given script replaces the generated one and ends at its first NUL; 15 counts "own script",
    // the NUL and "rest".
    EXPECT_EQ(BuildAutoProxyAnswer(std::string("own script\0rest", 15), address, 808),
              std::string(kHeader) + "own script");
}

TEST(MapBuiltInTargets, TargetTextsAreRecognisedAsAWhole)
{
    struct {
        const char* target;
        bool autoProxy;
        bool webScript;
    } cases[] = {
        {"autoproxy", true, false},       {"AUTOPROXY", true, false},  {"autoproxy2", false, false},
        {"PROXY://h/s.php", false, true}, {"proxyhost", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAutoProxyTarget(c.target), c.autoProxy) << c.target;
        EXPECT_EQ(IsWebScriptTarget(c.target), c.webScript) << c.target;
    }
}

TEST(MapBuiltInTargets, WebScriptTargetSplitsIntoHostAndScript)
{
    std::string host;
    std::string path;
    // Only the last part of the path stays: "/dir/relay.php" gives "/relay.php".
    ASSERT_TRUE(SplitWebScriptTarget("proxy://scripts.test/dir/relay.php", host, path));
    EXPECT_EQ(host, "scripts.test");
    EXPECT_EQ(path, "/relay.php");
    EXPECT_FALSE(SplitWebScriptTarget("proxy://scripts.test", host, path));
}

TEST(MapBuiltInTargets, WebScriptRequestCarriesHostAndUrlCoded)
{
    std::string request;
    ASSERT_TRUE(BuildWebScriptRequest("GET", "/relay.php", "H", "/a?b=1", "scripts.test", request));
    EXPECT_EQ(request, "GET /relay.php?host=" + UrlEncodeAlnum(Base64Encode("H")) +
                           "&url=" + UrlEncodeAlnum(Base64Encode("/a?b=1")) +
                           " HTTP/1.0\r\nHost: scripts.test\r\n\r\n");
    // The expectation above calls the coding functions itself, so this line fixes their result as
    // text: "H" is "SA==" in Base64, and each '=' becomes %3D.
    EXPECT_NE(request.find("host=SA%3D%3D&url=L2E%2FYj0x "), std::string::npos);
}

TEST(MapBuiltInTargets, WebScriptRequestRefusesAUrlTooLongToPassWhole)
{
    std::string request;
    // 765 bytes are 255 groups of three and make 1020 Base64 characters; one byte more makes 1024
    // and is refused, not cut.
    EXPECT_TRUE(BuildWebScriptRequest("GET", "/s", "h", std::string(765, 'a'), "s", request));
    EXPECT_FALSE(BuildWebScriptRequest("GET", "/s", "h", std::string(766, 'a'), "s", request));
}

} // namespace

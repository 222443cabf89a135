/*
 * Feeds short settings texts to CheckSettingsDocument and compares the message of each problem it
 * reports. A table pairs each text with its expected message, and every text is parsed from
 * memory. The second test looks reported problems up again with FindSettingsProblem.
 */
#include <gtest/gtest.h>

#include "core/SettingsCheck.h"
#include "platform/IniFile.h"

namespace {

TEST(SettingsCheckTest, UnusablePortsAndBindAddressesAreNamedWithTheirValue)
{
    struct Case {
        const char* meaning;
        const char* file;
        const char* message; // empty: no problem
    };
    // Each text holds at most one fault, because the loop demands exactly one problem for a row
    // with a message. Messages use the checker's own spelling of section and key, so [port]
    // socks=x is reported as [Port] SOCKS=x.
    const Case cases[] = {
        {"a usable port", "[Port]\nHTTP=8080\n", ""},
        {"the highest port", "[Port]\nHTTP=65535\n", ""},
        {"blanks around a port", "[Port]\nSOCKS= 1080 \n", ""},
        {"not a number", "[Port]\nHTTP=abc\n", "[Port] HTTP=abc: not a port number (1-65535)"},
        {"a number with a tail", "[Port]\nHTTP=80x\n",
         "[Port] HTTP=80x: not a port number (1-65535)"},
        {"port 0", "[Port]\nSOCKS=0\n", "[Port] SOCKS=0: not a port number (1-65535)"},
        {"above 65535 (would wrap to 4464)", "[Port]\nHTTP=70000\n",
         "[Port] HTTP=70000: not a port number (1-65535)"},
        {"negative", "[Port]\nHTTP=-5\n", "[Port] HTTP=-5: not a port number (1-65535)"},
        {"empty", "[Port]\nHTTP=\n", "[Port] HTTP=: not a port number (1-65535)"},
        {"mail ports too", "[Mail]\nPortSMTP=99999\n",
         "[Mail] PortSMTP=99999: not a port number (1-65535)"},
        {"sections and keys match without case", "[port]\nsocks=x\n",
         "[Port] SOCKS=x: not a port number (1-65535)"},
        {"a usable bind address", "[Networks]\nServerBindIPAddress=192.168.0.1\n", ""},
        {"a bind address that is no address", "[Networks]\nServerBindIPAddress=lan-side\n",
         "[Networks] ServerBindIPAddress=lan-side: not an IPv4 address"},
        {"an empty bind address means every address", "[Networks]\nServerBindIPAddress=\n", ""},
        {"keys that are absent take their defaults", "[System]\nStartHttp=1\n", ""},
    };
    for (const Case& c : cases) {
        const auto problems = CheckSettingsDocument(platform::IniDocument::Parse(c.file));
        if (*c.message == '\0') {
            // The text after << is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(problems.empty()) << c.meaning << ": " << problems.front().Message();
            continue;
        }
        // Ends the test on another count, so front() below has an element.
        ASSERT_EQ(problems.size(), 1u) << c.meaning;
        EXPECT_EQ(problems.front().Message(), c.message) << c.meaning;
    }
}

TEST(SettingsCheckTest, ProblemsAreFoundByTheirKeyWithoutCase)
{
    const auto problems =
        CheckSettingsDocument(platform::IniDocument::Parse("[Port]\nHTTP=0\nSOCKS=1080\n"));
    // HTTP=0 lies below the lowest port 1 and is reported; SOCKS=1080 is usable, so its lookup
    // gives null.
    ASSERT_NE(FindSettingsProblem(problems, "port", "http"), nullptr);
    EXPECT_EQ(FindSettingsProblem(problems, "Port", "SOCKS"), nullptr);
}

} // namespace

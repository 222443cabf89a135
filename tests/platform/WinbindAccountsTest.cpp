// Another domain's users and groups come from winbind's tool, here a stand-in for a host that
// joined CORP (corp.example.test); the tool is run without a shell, for domain names only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/Process.h"
#include "platform/WinbindAccounts.h"

namespace {

class WinbindAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/tarvixo-wbinfo.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_log = m_folder + "/calls";
        setenv("TARVIXO_WBINFO",
               (std::string(TARVIXO_TEST_DATA) + "/peers/wbinfo_standin.sh").c_str(), 1);
        setenv("TARVIXO_WBINFO_LOG", m_log.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARVIXO_WBINFO");
        unsetenv("TARVIXO_WBINFO_LOG");
        unsetenv("TARVIXO_WBINFO_SEPARATOR");
        // rmdir removes only an empty folder, so the log has to go first; if the tool never ran,
        // there is no log and this remove simply fails.
        std::remove(m_log.c_str());
        rmdir(m_folder.c_str());
    }
    // A log that does not exist reads as empty text, so "never called" needs no case of its own.
    std::string Calls() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_folder;
    std::string m_log;
};

TEST(WinbindNames, OnlyDomainNamesPass)
{
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"CORP", true},      {"corp.example.test", true},
        {"north-1_x", true}, {"", false},
        {"-u", false}, // would be an option of the tool
        {".corp", false},    {"a b", false},
        {"a;b", false},      {"a\\b", false},
        {"a\nb", false},     {"dom\xc3\xa4ne", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDomainName(c.name), c.valid) << c.name;
    // The limit is inclusive: 255 characters pass, 256 do not.
    EXPECT_TRUE(IsDomainName(std::string(255, 'a')));
    EXPECT_FALSE(IsDomainName(std::string(256, 'a')));
}

TEST_F(WinbindAccounts, JoinedDomainIsListedWithoutItsPrefix)
{
    for (const char* typed : {"CORP", "corp", "Corp.Example.Test"}) {
        EXPECT_EQ(JoinedWinbindDomain(typed), "CORP") << typed;
        // The entry already present must survive: names are appended to the caller's list.
        std::vector<std::string> users{"kept"};
        std::vector<std::string> groups;
        EXPECT_EQ(ListWinbindUsers(typed, users), 1) << typed;
        EXPECT_EQ(ListWinbindGroups(typed, groups), 1) << typed;
        EXPECT_EQ(users, (std::vector<std::string>{"kept", "alice", "bob"})) << typed;
        EXPECT_EQ(groups, (std::vector<std::string>{"domain users", "sales"})) << typed;
    }
    // The domain is asked for by its short name, whatever was typed.
    EXPECT_NE(Calls().find("--domain=CORP -u\n"), std::string::npos) << Calls();
    EXPECT_EQ(Calls().find("--domain=Corp.Example.Test"), std::string::npos) << Calls();
}

TEST_F(WinbindAccounts, SeparatorOfTheHostIsHonoured)
{
    // The expected names are those of the default separator, so the prefix must be cut at whatever
    // separator the host uses.
    setenv("TARVIXO_WBINFO_SEPARATOR", "+", 1);
    std::vector<std::string> users;
    EXPECT_EQ(ListWinbindUsers("CORP", users), 1);
    EXPECT_EQ(users, (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(WinbindAccounts, UnreadableDomainsListNothing)
{
    struct Case {
        const char* meaning;
        const char* domain;
        const char* tool; // nullptr: the stand-in
        bool toolRuns;
    } cases[] = {
        {"a domain the host has not joined", "OTHER", nullptr, true},
        {"no domain name: the tool is not asked", "-u", nullptr, false},
        {"a list of names", "CORP;OTHER", nullptr, false},
        {"winbind is not installed", "CORP", "/nonexistent/wbinfo", false},
        {"winbind does not answer", "CORP", "/bin/false", false},
    };
    for (const Case& c : cases) {
        if (c.tool)
            setenv("TARVIXO_WBINFO", c.tool, 1);
        // Drops the log of the row before, so the checks below see this row's calls alone.
        std::remove(m_log.c_str());
        std::vector<std::string> users;
        std::vector<std::string> groups;
        EXPECT_EQ(JoinedWinbindDomain(c.domain), "") << c.meaning;
        EXPECT_EQ(ListWinbindUsers(c.domain, users), 0) << c.meaning;
        EXPECT_EQ(ListWinbindGroups(c.domain, groups), 0) << c.meaning;
        EXPECT_TRUE(users.empty() && groups.empty()) << c.meaning;
        EXPECT_EQ(!Calls().empty(), c.toolRuns) << c.meaning << "\n" << Calls();
        // Even where the tool runs, as for OTHER, it must not get as far as being asked for users.
        EXPECT_EQ(Calls().find("-u"), std::string::npos) << c.meaning << "\n" << Calls();
    }
}

TEST(RunForOutput, CapturesOutputAndEndsAProgramPastItsTime)
{
    std::string output;
    EXPECT_EQ(platform::RunForOutput({"/bin/sh", "-c", "echo one; echo two; exit 3"}, &output), 3);
    EXPECT_EQ(output, "one\ntwo\n");
    // Arguments reach the program as they are: no shell reads them.
    EXPECT_EQ(platform::RunForOutput({"/bin/echo", "$HOME;", "`id`"}, &output), 0);
    EXPECT_EQ(output, "$HOME; `id`\n");
    // -1 means there is no exit status to give: the program could not start, the argument list was
    // empty, or the time ran out.
    EXPECT_EQ(platform::RunForOutput({"/nonexistent/program"}, &output), -1);
    EXPECT_EQ(platform::RunForOutput({}, &output), -1);
    // A program that never ends is killed once its time is up.
    EXPECT_EQ(
        platform::RunForOutput({"/bin/sh", "-c", "echo started; exec sleep 600"}, &output, 300),
        -1);
    // What the program wrote before it was killed is still handed over.
    EXPECT_EQ(output, "started\n");
    // Also one that closes its output and goes on.
    EXPECT_EQ(
        platform::RunForOutput({"/bin/sh", "-c", "echo quiet; exec sleep 600 >&-"}, &output, 300),
        -1);
    // The closed output ends the reading early, so the time limit must also cover the wait for the
    // process itself.
    EXPECT_EQ(output, "quiet\n");
}

} // namespace

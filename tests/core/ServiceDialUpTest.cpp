// Dial-up through a fake pppd: a script that records its arguments and the options file it
// is given, exits with a chosen status, or holds like a running link.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ServiceDialUp.h"

// Runs dial-up listing, dialing and hang-up against throwaway directories, with a shell script
// standing in for pppd. The fixture builds a temporary tree for every test and publishes its paths
// through environment variables, which must be set before the code under test is called. The
// script leaves its findings in files beside a common log path, and the tests read them back once
// Dial has returned. Hang-up tests instead start the script in its holding mode and place its
// process id in a pid file.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The hold branch comes before any logging, so a link holder never creates the argv log that
// PppdRan looks for. The loop copies the mode, text and path of whatever follows the word "file"
// while the script still runs, because the file is expected to be gone once Dial returns.
const char* kFakePppd = R"(#!/bin/sh
log="$FAKE_PPPD_LOG"
if [ "$1" = hold ]; then
    while :; do sleep 1; done
fi
printf '%s\n' "$@" > "$log.argv"
previous=""
for argument in "$@"; do
    if [ "$previous" = file ]; then
        stat -c %a "$argument" > "$log.mode"
        cat "$argument" > "$log.options"
        printf '%s' "$argument" > "$log.path"
    fi
    previous="$argument"
done
exit "${FAKE_PPPD_EXIT:-0}"
)";

// A file that can't be opened reads as an empty string, so polling for a /proc entry or comparing
// an absent log needs no separate check.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// next call reads or executes it.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class DialUpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/dialup-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        for (const char* sub : {"peers", "net", "run", "bin"})
            fs::create_directory(m_root / sub);
        m_pppd = m_root / "bin" / "pppd";
        WriteFile(m_pppd, kFakePppd);
        // A file made by ofstream has no execute permission, and spawning the script would fail
        // without this.
        fs::permissions(m_pppd, fs::perms::owner_all);
        setenv("TARVIXO_PPPD", m_pppd.c_str(), 1);
        setenv("TARVIXO_PPP_PEERS", (m_root / "peers").c_str(), 1);
        setenv("TARVIXO_SYSFS_NET", (m_root / "net").c_str(), 1);
        setenv("TARVIXO_PPP_RUN", (m_root / "run").c_str(), 1);
        setenv("FAKE_PPPD_LOG", (m_root / "log").c_str(), 1);
        setenv("FAKE_PPPD_EXIT", "0", 1);
    }
    void TearDown() override
    {
        // Only processes not yet reaped may be in this list; a reaped pid could already belong to
        // another process.
        for (pid_t pid : m_holders) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const char* name : {"TARVIXO_PPPD", "TARVIXO_PPP_PEERS", "TARVIXO_SYSFS_NET",
                                 "TARVIXO_PPP_RUN", "FAKE_PPPD_LOG", "FAKE_PPPD_EXIT"})
            unsetenv(name);
        fs::remove_all(m_root);
    }
    void AddPeer(const std::string& name) { WriteFile(m_root / "peers" / name, "noauth\n"); }
    // A network interface as sysfs shows it: 512 is the PPP link type, flag 0x1 is "up".
    void AddInterface(const std::string& name, int type, bool up)
    {
        fs::create_directory(m_root / "net" / name);
        WriteFile(m_root / "net" / name / "type", std::to_string(type) + "\n");
        // The two values differ only in the lowest bit, so a check for merely nonzero flags would
        // take a down link for an up one.
        WriteFile(m_root / "net" / name / "flags", up ? "0x1091\n" : "0x1090\n");
    }
    // A running fake pppd that owns a link's pid file.
    pid_t StartLinkHolder(const std::string& link)
    {
        std::string program = m_pppd.string();
        std::string hold = "hold";
        char* argv[] = {program.data(), hold.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        m_holders.push_back(pid);
        WriteFile(m_root / "run" / (link + ".pid"), std::to_string(pid) + "\n");
        // Wait until the shell has exec'd, so its name is the fake pppd's.
        for (int i = 0; i < 100 && ReadFile("/proc/" + std::to_string(pid) + "/comm") != "pppd\n";
             ++i)
            usleep(20000);
        // The wait is bounded at 100 rounds of 20 ms, about two seconds, after which the pid is
        // returned even if the name never appeared.
        return pid;
    }
    // The log stays until TearDown, so within one test this remains true after the first dial that
    // runs the script.
    bool PppdRan() const { return fs::exists(m_root / "log.argv"); }

    fs::path m_root;
    fs::path m_pppd;
    std::vector<pid_t> m_holders;
};

} // namespace

TEST_F(DialUpFixture, WithoutPppdNothingHappens)
{
    // The peer and the up link below would otherwise count, which leaves the missing program as
    // the only reason for the results.
    setenv("TARVIXO_PPPD", (m_root / "bin" / "missing").c_str(), 1);
    AddPeer("provider");
    AddInterface("ppp0", 512, true);
    std::vector<std::string> entries = {"old"};
    std::string text = "untouched";
    EXPECT_FALSE(CServiceDialUp::IsConnected());
    EXPECT_EQ(CServiceDialUp::GetEntries(entries), 0);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(CServiceDialUp::HangUpAll(text), 0);
    EXPECT_EQ(CServiceDialUp::Dial("provider", "", "u", "p", &text), 0);
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(PppdRan());
}

TEST_F(DialUpFixture, EntriesArePlainPeerFilesInNameOrder)
{
    std::vector<std::string> entries = {"stale"};
    EXPECT_EQ(CServiceDialUp::GetEntries(entries), 0);
    EXPECT_TRUE(entries.empty());
    AddPeer("work");
    EXPECT_EQ(CServiceDialUp::GetEntries(entries), 1);
    AddPeer("home");
    AddPeer("provider");
    AddPeer(".hidden");
    fs::create_directory(m_root / "peers" / "folder");
    // The list still holds "work" from the previous call, so a count of 3 also shows that old
    // entries are replaced, not appended to.
    EXPECT_EQ(CServiceDialUp::GetEntries(entries), 3);
    EXPECT_EQ(entries, (std::vector<std::string>{"home", "provider", "work"}));
}

TEST_F(DialUpFixture, ConnectedWhileAnyPppLinkIsUp)
{
    EXPECT_FALSE(CServiceDialUp::IsConnected());
    // Each interface meets just one condition: eth0 is up but has type 1, ppp0 has type 512 but is
    // down.
    AddInterface("eth0", 1, true);
    AddInterface("ppp0", 512, false);
    EXPECT_FALSE(CServiceDialUp::IsConnected());
    for (int i = 1; i <= 21; ++i)
        AddInterface("ppp" + std::to_string(i), 512, true);
    EXPECT_TRUE(CServiceDialUp::IsConnected());
}

TEST_F(DialUpFixture, DialResults)
{
    AddPeer("provider");
    // A null text means the message is not checked, as in the case that passes no buffer.
    struct Case {
        const char* meaning;
        const char* exitStatus;
        bool giveText;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"link up", "0", true, 1, "before"},
        {"authentication refused", "19", true, 0,
         "pppd failed: authentication to the peer failed."},
        {"status without a text", "77", true, 0, "Undefined RAS Dial Error (77)."},
        {"failure without a text buffer", "19", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        setenv("FAKE_PPPD_EXIT", c.exitStatus, 1);
        std::string text = "before";
        EXPECT_EQ(CServiceDialUp::Dial("provider", "", "", "", c.giveText ? &text : nullptr),
                  c.result);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        // With empty credentials, no options file may be passed, so the argument list is exactly
        // these three words. Every run overwrites the log.
        EXPECT_EQ(ReadFile(m_root / "log.argv"), "call\nprovider\nupdetach\n");
    }
}

TEST_F(DialUpFixture, CredentialsTravelInAPrivateFileOnly)
{
    AddPeer("provider");
    std::string text;
    ASSERT_EQ(CServiceDialUp::Dial("provider", "", "dial \"user\"", "pa\\ss word", &text), 1)
        << text;
    std::string argv = ReadFile(m_root / "log.argv");
    // The logged arguments include the options file's path, so this also fails if that file lies
    // under the fixture's own directory, whose name contains "dial".
    EXPECT_EQ(argv.find("dial"), std::string::npos);
    EXPECT_EQ(argv.find("pa\\ss"), std::string::npos);
    EXPECT_EQ(ReadFile(m_root / "log.mode"), "600\n");
    // Quotes and backslashes each gain a backslash: pa\ss word is written as "pa\\ss word", and
    // the surrounding quotes keep the space inside one value.
    EXPECT_EQ(ReadFile(m_root / "log.options"),
              "user \"dial \\\"user\\\"\"\npassword \"pa\\\\ss word\"\n");
    fs::path optionsFile = ReadFile(m_root / "log.path");
    EXPECT_FALSE(fs::exists(optionsFile));
    EXPECT_FALSE(fs::exists(optionsFile.parent_path()));
}

TEST_F(DialUpFixture, RefusedDialsNeverRunPppd)
{
    AddPeer("provider");
    // This file really exists outside the peers folder, so the path cases can't be refused merely
    // because nothing is there.
    WriteFile(m_root / "evil", "connect /bin/false\n");
    struct Case {
        const char* meaning;
        std::string entry, phone, user, password;
    };
    const Case cases[] = {
        {"path out of the peers folder", "../evil", "", "", ""},
        {"absolute path", (m_root / "evil").string(), "", "", ""},
        {"entry that is not listed", "other", "", "", ""},
        {"empty entry", "", "", "", ""},
        {"line break in the user name would add an option", "provider", "", "u\nconnect x", ""},
        {"control character in the password", "provider", "", "u", std::string("p\x01", 2)},
        {"over-long password", "provider", "", "u", std::string(257, 'p')},
        {"a phone number pppd cannot dial", "provider", "5551234", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        std::string text;
        EXPECT_EQ(CServiceDialUp::Dial(c.entry, c.phone, c.user, c.password, &text), 0);
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(PppdRan());
    }
}

TEST_F(DialUpFixture, HangUpStopsEveryLinkAndReportsTheFailedOne)
{
    std::string text = "untouched";
    EXPECT_EQ(CServiceDialUp::HangUpAll(text), 0);
    EXPECT_EQ(text, "untouched");

    AddInterface("ppp0", 512, true);
    AddInterface("ppp1", 512, true);
    // ppp0's pid file names a process that is gone.
    pid_t gone = 0;
    char truePath[] = "/bin/true";
    char* argv[] = {truePath, nullptr};
    ASSERT_EQ(posix_spawn(&gone, truePath, nullptr, nullptr, argv, environ), 0);
    // Reaping matters: an unreaped child would still exist as a zombie and could still be
    // signalled, so its pid would not be gone.
    waitpid(gone, nullptr, 0);
    WriteFile(m_root / "run" / "ppp0.pid", std::to_string(gone) + "\n");
    pid_t holder = StartLinkHolder("ppp1");

    // The result is 0 because of ppp0, yet the checks below require that ppp1 was still stopped.
    EXPECT_EQ(CServiceDialUp::HangUpAll(text), 0);
    EXPECT_NE(text.find("ppp0"), std::string::npos) << text;
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The holder was reaped above, so TearDown must not signal its pid again.
    m_holders.clear();
}

TEST_F(DialUpFixture, HangUpSucceedsWhenEveryLinkStops)
{
    AddInterface("ppp0", 512, true);
    pid_t holder = StartLinkHolder("ppp0");
    std::string text = "untouched";
    EXPECT_EQ(CServiceDialUp::HangUpAll(text), 1);
    EXPECT_EQ(text, "untouched");
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status));
    m_holders.clear();
}

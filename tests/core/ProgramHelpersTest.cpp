/*
 * Checks program starts, directory creation, the program folder and the build time against real
 * processes, files and environment variables. Tests that write files get a fresh folder each, and
 * environment changes last only as long as a ScopedEnv object, so one test's leftovers do not
 * reach the next. The expected program folder comes from /proc, which ties these tests to Linux.
 */
#include "core/ProgramHelpers.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

namespace fs = std::filesystem;

namespace {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tarvixo-helpers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string m_dir;
};

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied before the variable changes, because setenv may invalidate the
        // pointer from getenv. An empty optional means the variable was not set, which is
        // different from set but empty.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

using RunProgramTest = TempFolder;

TEST_F(RunProgramTest, ArgumentsReachTheProgramLiterally)
{
    // A shell would split this at the semicolon and run the rest as commands. Passed as one
    // argument, it names exactly one file, which the entry count of 1 below confirms.
    const std::string name = "a; touch injected $(id) b";
    ASSERT_EQ(RunProgram({"/usr/bin/touch", name}, m_dir, true, false), 1);
    EXPECT_TRUE(fs::exists(fs::path(m_dir) / name));
    EXPECT_FALSE(fs::exists(fs::path(m_dir) / "injected"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator{}), 1);
}

TEST_F(RunProgramTest, ExitCodesAndFailures)
{
    int code = -1;
    ASSERT_EQ(platform::SpawnProcess({"false"}, "", true, &code), 1); // found in PATH
    EXPECT_EQ(code, 1);
    ASSERT_EQ(platform::SpawnProcess({"/bin/sh", "-c", "kill -TERM $$"}, "", true, &code), 1);
    // A program ended by a signal reports 128 plus the signal number, as shells do: SIGTERM is 15,
    // so 143.
    EXPECT_EQ(code, 128 + 15);

    EXPECT_EQ(RunProgram({"/nonexistent/program"}, m_dir, true, true), 0);
    EXPECT_EQ(RunProgram({}, m_dir, true, true), 0);
    EXPECT_EQ(RunProgram({"/bin/true"}, m_dir + "/missing-folder", true, true), 0);
    EXPECT_EQ(RunProgram({"/bin/true"}, m_dir, false, true), 1); // reaped by a later call
    EXPECT_EQ(RunProgram({"/bin/true"}, m_dir, true, true), 1);
}

using CreateDirectoryPathTest = TempFolder;

TEST_F(CreateDirectoryPathTest, CreatesMissingParentsAndAcceptsExistingEntries)
{
    std::ofstream(m_dir + "/file") << "x";
    struct Case {
        const char* meaning;
        std::string path;
        int expected;
        bool folderAfter;
    };
    // The rows run in order and build on each other: the second finds the folder that the first
    // one created.
    const Case cases[] = {
        {"nested with trailing slash", m_dir + "/a/b/c/", 1, true},
        {"existing folder", m_dir + "/a/b", 1, true},
        {"existing file counts", m_dir + "/file", 1, false},
        {"below a file fails", m_dir + "/file/sub", 0, false},
        {"empty path", "", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateDirectoryPath(c.path), c.expected) << c.meaning;
        if (c.folderAfter) {
            EXPECT_TRUE(fs::is_directory(c.path)) << c.meaning;
        }
    }
}

TEST(ProgramFolder, ExecutableFolderUnlessOverridden)
{
    {
        // The inner block ends this override before the next one begins, so each saves and
        // restores the variable on its own.
        ScopedEnv env("TARVIXO_HOME", nullptr);
        const std::string expected = fs::canonical("/proc/self/exe").parent_path().string();
        EXPECT_EQ(GetAppDir(), expected);
        EXPECT_EQ(AppFile("web/index.htm"), expected + "/web/index.htm");
    }
    ScopedEnv env("TARVIXO_HOME", "/srv/tarvixo/");
    // The trailing slash is dropped, otherwise AppFile would give a double slash.
    EXPECT_EQ(GetAppDir(), "/srv/tarvixo");
    EXPECT_EQ(AppFile("Tarvixo.ini"), "/srv/tarvixo/Tarvixo.ini");
}

TEST(BuildTime, CompilerDateAndTimeAreReformatted)
{
    // The compiler pads a day below 10 with a blank, so "Jan  5" has to become 01-05. An unknown
    // month name gives an empty string.
    EXPECT_EQ(FormatBuildTime("Jan  5 2026", "07:08:09"), "2026-01-05 07:08:09");
    EXPECT_EQ(FormatBuildTime("Dec 31 1999", "23:59:59"), "1999-12-31 23:59:59");
    EXPECT_EQ(FormatBuildTime("Foo 31 1999", "23:59:59"), "");
    // The value changes with each build, so only its shape can be checked.
    EXPECT_TRUE(
        std::regex_match(GetBuildTime(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

} // namespace

/*
 * Runs folder copying, list comparison and the system helpers against real files, real child
 * processes and a scripted systemctl. Tests that need files work in a temporary folder that is
 * removed when its object goes out of scope, and copies are judged by comparing listings of whole
 * trees. The service tests steer the code through an environment variable and then read back the
 * log of calls that the script wrote. That variable belongs to the whole process, so these tests
 * must not overlap within one process.
 */
#include "core/SystemUtilities.h"
#include "core/DirectoryCopy.h"
#include "core/ListColumnSort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. SpawnSleep passes it on so that the child gets the
// test's own environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tarvixo-copy.XXXXXX";
        m_path = mkdtemp(pattern);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the link made by
    // MakeSourceTree is no obstacle.
    ~TempFolder() { fs::remove_all(m_path); }
    // The name must be relative: joining an absolute path with operator/ would drop the temporary
    // folder and yield the absolute path alone.
    fs::path operator/(const std::string& name) const { return m_path / name; }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the next step reads, copies or executes it. Existing content is truncated.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened gives an empty string, not an error.
// FakeSystemctl::Calls relies on this when nothing was logged.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry under root with its kind and content, for comparing two trees.
std::map<std::string, std::string> Listing(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as "folder", and a copy that replaced links by folders would go
        // unnoticed.
        if (it->is_symlink())
            out[name] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[name] = "folder";
        else
            out[name] = ReadFile(it->path());
    }
    return out;
}

fs::path MakeSourceTree(const TempFolder& temp)
{
    const fs::path source = temp / "source";
    WriteFile(source / "a.txt", "alpha");
    // The explicit length of 10 (three control bytes, a blank and six letters) keeps the leading
    // zero byte. Built from the bare literal, the string would end there and the file would be
    // empty.
    WriteFile(source / "sub/b.bin", std::string("\0\x01\x02 binary", 10));
    WriteFile(source / "sub/deeper/c.txt", "");
    fs::create_directories(source / "empty");
    fs::create_directory_symlink("../sub", source / "empty/up"); // followed, it would loop
    return source;
}

TEST(DirectoryCopy, CopiesATreeByteForByteAndLinksAsLinks)
{
    TempFolder temp;
    const fs::path source = MakeSourceTree(temp);
    // The target already exists and its a.txt is longer than the 5 bytes of "alpha", so a copy
    // that overwrote without truncating would leave a tail and the listings would differ.
    WriteFile(temp / "target/a.txt", "old content that is longer");
    EXPECT_EQ(1, CopyDirectory(source.string(), (temp / "target").string()));
    EXPECT_EQ(Listing(source), Listing(temp / "target"));
}

// A folder copied onto itself counts as success, and the other rows must return 0. In both cases
// nothing below the temporary folder may change.
TEST(DirectoryCopy, RefusalsAndNoOps)
{
    struct Row {
        const char* meaning;
        std::string source; // relative to the temporary folder; "" stays empty
        std::string target;
        int expected;
    } rows[] = {
        {"onto itself", "source", "source", 1},
        {"onto itself, trailing slash on one side", "source/", "source", 1},
        {"onto itself spelled through '.'", "source", "source/./", 1},
        {"into its own subfolder", "source", "source/sub/copy", 0},
        {"into a new folder inside it", "source", "source/new", 0},
        {"missing source", "nothing", "target", 0},
        {"empty source", "", "target", 0},
        {"empty target", "source", "", 0},
        {"target's parent missing", "source", "no/such/parent", 0},
    };
    for (const Row& row : rows) {
        TempFolder temp;
        const fs::path source = MakeSourceTree(temp);
        // The listing covers the whole temporary folder, not just the source, so a stray "target"
        // or "no" folder is noticed as well.
        const auto before = Listing(temp.Path());
        // An empty path must reach CopyDirectory empty. Joined with the temporary folder it would
        // name that existing folder and test something else.
        auto full = [&](const std::string& p) { return p.empty() ? p : (temp / p).string(); };
        EXPECT_EQ(row.expected, CopyDirectory(full(row.source), full(row.target))) << row.meaning;
        EXPECT_EQ(before, Listing(temp.Path())) << row.meaning << ": something was copied";
    }
}

TEST(DirectoryCopy, FailureMidwayKeepsWhatWasCopied)
{
    TempFolder temp;
    const fs::path source = temp / "source";
    WriteFile(source / "a.txt", "alpha");
    // Opening a FIFO for plain reading blocks until a writer appears, so a copy that treated it as
    // a file would hang here instead of returning 0.
    ASSERT_EQ(0, mkfifo((source / "pipe").c_str(), 0600)); // no regular file: cannot be copied
    EXPECT_EQ(0, CopyDirectory(source.string(), (temp / "target").string()));
    EXPECT_TRUE(fs::is_directory(temp / "target"));
}

TEST(ListColumnSort, CompareTable)
{
    struct Row {
        const char* meaning;
        std::string first, second;
        int type;
        int ascending;
        int expectedSign;
    } rows[] = {
        {"10 after 9 as numbers", "10", "9", LIST_COLUMN_INTEGER, 1, 1},
        {"10 before 9 as text", "10", "9", LIST_COLUMN_TEXT, 1, -1},
        {"type 3 is text too", "10", "9", LIST_COLUMN_TEXT_2, 1, -1},
        {"descending reverses", "10", "9", LIST_COLUMN_INTEGER, 0, -1},
        {"text without case", "abc", "ABD", LIST_COLUMN_TEXT, 1, -1},
        {"equal text without case", "Proxy", "pROXY", LIST_COLUMN_TEXT, 1, 0},
        {"numbers far apart do not overflow", "2147483647", "-2", LIST_COLUMN_INTEGER, 1, 1},
        {"huge numbers are held, not wrapped", "99999999999999999999999", "1", LIST_COLUMN_INTEGER,
         1, 1},
        {"leading blanks and text after the number", "  42 MB", "7", LIST_COLUMN_INTEGER, 1, 1},
        {"addresses across 128.0.0.0", "200.0.0.0", "1.0.0.0", LIST_COLUMN_IPV4, 1, 1},
        {"addresses by value, not text", "10.0.0.9", "10.0.0.10", LIST_COLUMN_IPV4, 1, -1},
        {"equal addresses", "192.168.1.7", "192.168.1.7", LIST_COLUMN_IPV4, 1, 0},
    };
    for (const Row& row : rows) {
        ListColumnSortContext context;
        context.Column = 2;
        context.Ascending = row.ascending;
        context.CompareType = row.type;
        // The items are plain tags: 1 yields the first text and any other value the second. The
        // callback also checks that the configured column is passed through.
        context.ItemText = [&](std::intptr_t item, int column) {
            EXPECT_EQ(2, column);
            return item == 1 ? row.first : row.second;
        };
        const int result = CompareListItemsByColumn(1, 2, context);
        // A comparator promises a sign, not a size, so the result is reduced to 1, 0 or -1 before
        // it is compared.
        EXPECT_EQ(row.expectedSign, (result > 0) - (result < 0)) << row.meaning;
    }
}

// Returns -1 if the spawn fails. The caller has to end the child and collect it with waitpid; if a
// test stops early, the child ends by itself after 30 seconds.
pid_t SpawnSleep()
{
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

TEST(SystemUtilities, TerminatesAProcessThatMayBeEnded)
{
    const pid_t child = SpawnSleep();
    // The test must stop here on a failed spawn, because waitpid would take -1 to mean any child.
    ASSERT_GT(child, 0);
    EXPECT_EQ(1, TerminateProcessOrService(child));
    int status = 0;
    // Collecting the child has to come before the last loop. Until then it stays a zombie whose
    // number still exists, and a signal sent to it would still succeed.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Gone now, and the numbers that name process groups never reach kill().
    for (int pid : {static_cast<int>(child), 0, -1})
        EXPECT_EQ(0, TerminateProcessOrService(pid)) << pid;
}

// A systemctl that knows two running services and records what it is asked.
class FakeSystemctl {
public:
    FakeSystemctl()
    {
        m_script = m_folder / "systemctl";
        m_log = m_folder / "calls";
        // The script logs its arguments as one line per call and then answers by subcommand. For
        // "show" it takes the unit from the fifth argument, so four words must precede the unit
        // name or the reply is empty.
        WriteFile(m_script,
                  "#!/bin/sh\n"
                  "echo \"$*\" >>'" +
                      m_log.string() +
                      "'\n"
                      "case \"$1\" in\n"
                      "list-units) printf 'a.service loaded active running A\\n"
                      "b.service loaded active running B\\n' ;;\n"
                      "show) case \"$5\" in\n"
                      "  a.service) echo '{ path=/usr/sbin/other ; argv[]=/usr/sbin/other ; }' ;;\n"
                      "  b.service) echo '{ path=/opt/app/bin/daemon ; argv[]=/opt/app/bin/daemon "
                      "-f ; }' ;;\n"
                      "  esac ;;\n"
                      "stop) exit 0 ;;\n"
                      "esac\n");
        // A file written through a stream has no execute permission, and the script could not be
        // started without this.
        fs::permissions(m_script, fs::perms::owner_all);
        setenv("TARVIXO_SYSTEMCTL", m_script.c_str(), 1);
    }
    // The variable is cleared before the members are destroyed, so it never names a script whose
    // folder is already gone.
    ~FakeSystemctl() { unsetenv("TARVIXO_SYSTEMCTL"); }
    std::string Calls() const { return ReadFile(m_log); }

private:
    TempFolder m_folder;
    fs::path m_script;
    fs::path m_log;
};

TEST(SystemUtilities, StopsTheServiceRunningTheProgram)
{
    // For the daemon path, a.service is listed but runs another program, while b.service matches
    // and is stopped. The second row shows that a leading part of the program's path is enough;
    // the third shows that case matters.
    struct Row {
        const char* meaning;
        std::string path;
        int expected;
        const char* stopCall; // nullptr: no stop
    } rows[] = {
        {"the program of a running service", "/opt/app/bin/daemon", 1, "stop -- b.service"},
        {"a path that begins the service's program", "/opt/app/bin/dae", 1, "stop -- b.service"},
        {"another case is another file", "/OPT/app/bin/daemon", 0, nullptr},
        {"no running service runs it", "/usr/bin/nothing", 0, nullptr},
        {"an empty path", "", 0, nullptr},
    };
    for (const Row& row : rows) {
        // A new object for each row starts with an empty log, so a stop from an earlier row cannot
        // satisfy or spoil this one.
        FakeSystemctl systemctl;
        EXPECT_EQ(row.expected, StopServiceByImagePath(row.path)) << row.meaning;
        const std::string calls = systemctl.Calls();
        if (row.stopCall)
            EXPECT_NE(std::string::npos, calls.find(row.stopCall)) << row.meaning << "\n" << calls;
        else
            EXPECT_EQ(std::string::npos, calls.find("stop")) << row.meaning << "\n" << calls;
    }
    // /bin/false prints nothing and exits with a failure, which must give 0 just as an unmatched
    // path does.
    setenv("TARVIXO_SYSTEMCTL", "/bin/false", 1); // no systemd
    EXPECT_EQ(0, StopServiceByImagePath("/opt/app/bin/daemon"));
    unsetenv("TARVIXO_SYSTEMCTL");
}

TEST(SystemUtilities, BackupAndRestorePrivilegesReadPastFilePermissions)
{
    // Without root the thread could not regain the capabilities that it gives up below.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root's permitted capabilities";
    TempFolder temp;
    WriteFile(temp / "locked", "secret");
    fs::permissions(temp / "locked", fs::perms::none);
    // Capabilities belong to a thread: change them on one of the test's own.
    std::thread([&] {
        EXPECT_EQ(1, SetTokenPrivilege("SeBackupPrivilege", 0));
        EXPECT_EQ(1, SetTokenPrivilege("SeRestorePrivilege", 0));
        // This proves that the file is really closed to the thread once both privileges are off.
        // Without it, the later successful read would say nothing about
        // EnableBackupRestorePrivileges.
        EXPECT_FALSE(std::ifstream(temp / "locked").is_open());
        EXPECT_EQ(1, EnableBackupRestorePrivileges());
        EXPECT_EQ("secret", ReadFile(temp / "locked"));
        EXPECT_EQ(0, SetTokenPrivilege("SeNoSuchPrivilege", 1));
    }).join();
}

TEST(SystemUtilities, FactsOfTheSystem)
{
    EXPECT_GT(GetPhysicalMemoryMB(), 0u);
    EXPECT_EQ(geteuid() == 0 ? 1 : 0, IsUserAdministrator());
    // The 7 is there beforehand to show that earlier entries survive. With -1 as the first
    // argument the call succeeds and adds no number.
    std::vector<std::uint32_t> numbers{7};
    std::vector<std::uint32_t> sizes;
    std::vector<std::string> letters;
    EXPECT_EQ(1, ListPhysicalDisks(-1, numbers, sizes, letters));
    EXPECT_EQ(std::vector<std::uint32_t>{7}, numbers) << "appended to, never emptied";
}

} // namespace

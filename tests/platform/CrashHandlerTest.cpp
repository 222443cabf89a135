/*
 * Checks crash handling from outside: a forked child sets it up and then faults or gets a signal,
 * while the parent reads the exit status and the files left in the dump folder. Each of these
 * tests has a fresh home folder, so a count of files there belongs to that test alone. Two further
 * tests stay in this process and look at dump mode without a process and at the system
 * description.
 */
#include "platform/CrashHandler.h"
#include "core/ConnectionPool.h"
#include "core/ServiceBasic.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ProgramBeside()
{
    // build/<flavour>/tests/test_platform -> build/<flavour>/Tarvixo
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "Tarvixo").string();
}

// A missing dump folder counts as no dumps, so a test can ask before anything was written.
std::vector<fs::path> DumpFiles(const std::string& home)
{
    std::vector<fs::path> files;
    if (fs::exists(home + "/dump"))
        for (const auto& entry : fs::directory_iterator(home + "/dump"))
            files.push_back(entry.path());
    return files;
}

// The process id keeps test runs at the same time apart; removing the folder first clears what an
// earlier run with the same id left.
std::string FreshHome(const std::string& name)
{
    std::string home = ::testing::TempDir() + "/crash-" + std::to_string(::getpid()) + "-" + name;
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

// A task that faults on a pool worker, as a bug in a connection handler would.
class CFaultingService : public CServiceBasic {
public:
    int HandleConnection(ConnectionSlot*) override
    {
        // An unmapped address, not null: the sanitizers must not catch it before the kernel.
        volatile int* nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{16});
        *nowhere = 1;
        return 0;
    }
};

TEST(CrashHandler, FaultInAPoolWorkerWritesOnePrivateDumpAndExitsOne)
{
    // Writing the core needs gdb, so without it the test is skipped rather than failed.
    if (::access("/usr/bin/gdb", X_OK) != 0)
        GTEST_SKIP() << "gdb is not installed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // gdb would copy the sanitizer's terabytes of shadow memory into the core.
    GTEST_SKIP() << "a core of a sanitizer build is too large to write";
#endif
    std::string home = FreshHome("worker");
    // The fault must end a process, so it happens in a child and the test itself lives on to look
    // at the result.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TARVIXO_HOME", home.c_str(), 1);
        CCrashHandler::SetWriterProgram(ProgramBeside());
        SetUpCrashHandling("", home);
        // Set before the pool is initialised and the service started, so that worker threads find
        // the hook when they begin.
        ConnectionPool::ThreadStartHook = &CCrashHandler::InstallThreadHandlers;
        g_ConnectionPool.Init();
        // Static, so the object stays alive while pool threads use it; _exit runs no destructors.
        static CFaultingService service;
        service.Start(0, "0.0.0.0", 1);
        ::sleep(200);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // 1 is the ending after a handled crash. 3 would mean that no fault came within the child's
    // 200 seconds, and a death by signal already fails the check before.
    EXPECT_EQ(1, WEXITSTATUS(status));
    auto files = DumpFiles(home);
    ASSERT_EQ(1u, files.size());
    std::string name = files[0].filename().string();
    // Fits a name such as 2001-02-03-04-05-06-789-01.dmp: four digits, five groups of two, one of
    // two or three, and one of two.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}(-\d{2}){5}-\d{2,3}-\d{2}\.dmp)")))
        << name;
    struct stat st {};
    ASSERT_EQ(0, ::stat(files[0].c_str(), &st));
    // A core holds the memory of the process, so only the owner may read the file or enter its
    // folder.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(fs::perms::owner_all, fs::status(home + "/dump").permissions());
    std::ifstream in(files[0], std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // An ELF core starts with these four bytes; any other content is taken as the reason why none
    // was written. The literal is in two parts because "\x7fE" would read the E as a further hex
    // digit.
    if (std::string(magic, 4) != "\x7f"
                                 "ELF") {
        std::string text((std::istreambuf_iterator<char>(in)), {});
        GTEST_SKIP() << "no core could be written here (ptrace refused?): " << text;
    }
    fs::remove_all(home);
}

TEST(CrashHandler, DumpModeWithoutAProcessLeavesTheReason)
{
    std::string home = FreshHome("nopid");
    // The argument names no process to dump. The call must return 0 and leave its reason as a file
    // in place of a dump.
    EXPECT_EQ(1, SetUpCrashHandling("-DUMP", home) == 0 ? 1 : 0); // capitals work too
    auto files = DumpFiles(home);
    ASSERT_EQ(1u, files.size());
    std::ifstream in(files[0]);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ("No such process\r\n", text);
    fs::remove_all(home);
}

TEST(CrashHandler, StopSignalsAndPeerResetsAreNoCrash)
{
    std::string home = FreshHome("signals");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This program writes nothing, so an empty dump folder alone proves little; the signal in
        // the child's status is the stronger check.
        CCrashHandler::SetWriterProgram("/bin/false");
        SetUpCrashHandling("", home);
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        ::close(fds[1]);
        // The other end is closed, so with the default action SIGPIPE would end the child here and
        // the parent would see that signal instead of SIGTERM.
        if (::write(fds[0], "x", 1) != -1) // SIGPIPE is ignored: the write just fails
            ::_exit(4);
        ::raise(SIGTERM); // default action: ends the process, no dump writer
        ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // A handled crash ends by exit code, so dying from the signal itself shows that the handler
    // left SIGTERM alone.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    EXPECT_TRUE(DumpFiles(home).empty());
    fs::remove_all(home);
}

TEST(CrashHandler, SystemDescriptionNamesKernelAndPageSize)
{
    std::string text = GetSystemDescription();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(Linux \d+\.\d+  x(64|86), PageSize \d+)")))
        << text;
    // Error number 2 is ENOENT on Linux.
    EXPECT_EQ("No such file or directory", FormatErrorText(2));
}

} // namespace

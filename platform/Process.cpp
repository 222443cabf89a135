/*
 * Starts programs through posix_spawnp and collects their exit status. SpawnProcess and
 * RunForOutput both build the program and its arguments with SpawnArguments and the child's signal
 * state with SpawnSetup. SpawnProcess then either blocks in WaitForChild or leaves the pid in
 * g_Pending, a list guarded by g_PendingMutex and cleared of ended children at the start of the
 * next SpawnProcess call. RunForOutput reads the child's output from a pipe until it ends or the
 * time is up, and reaps its child itself.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

extern char** environ;

namespace platform {

namespace {

std::mutex g_PendingMutex;
std::vector<pid_t> g_Pending; // started without waiting, not reaped yet

// Asks for the listed pids one by one: waitpid(-1) would also take the status of a child that
// another thread is waiting for. A running child gives 0 and stays listed; ECHILD means there is
// nothing left to reap, so that entry goes too.
void ReapFinishedChildren()
{
    std::lock_guard<std::mutex> guard(g_PendingMutex);
    std::erase_if(g_Pending, [](pid_t pid) {
        int status = 0;
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        return rc == pid || (rc < 0 && errno == ECHILD);
    });
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&m_actions);
        ::posix_spawnattr_init(&m_attr);
        // Ignored signals (SIGPIPE in the engine) and blocked ones would be inherited.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&m_attr, &all);
        ::posix_spawnattr_setsigmask(&m_attr, &none);
        ::posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attr);
    }
    // A copy would destroy the same spawn objects a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    // Records the change for the child; the folder of this process stays as it is. A folder that
    // does not exist shows up later, as a failure of posix_spawnp.
    bool ChangeFolder(const std::string& folder)
    {
        return ::posix_spawn_file_actions_addchdir_np(&m_actions, folder.c_str()) == 0;
    }
    posix_spawn_file_actions_t* Actions() { return &m_actions; }
    posix_spawnattr_t* Attr() { return &m_attr; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;
};

} // namespace

namespace {

// The program of argv[0] (a relative path made absolute: it names a file seen from our folder,
// not from the child's new one), and the argument array that posix_spawnp takes. Empty program
// when argv cannot be run.
struct SpawnArguments {
    std::string Program;
    std::vector<std::string> Rest;
    // Points into Program and Rest, so those strings must stay unchanged, and this object alive,
    // until the spawn call is done.
    std::vector<char*> Pointers;

    explicit SpawnArguments(const std::vector<std::string>& argv)
    {
        if (argv.empty() || argv[0].empty())
            return;
        Program = argv[0];
        // With the current folder /work, "bin/tool" becomes "/work/bin/tool", which the child also
        // sees as its argv[0]. A bare "tool" stays as it is for the PATH search.
        if (Program.find('/') != std::string::npos && Program.front() != '/') {
            std::error_code ec;
            Program = std::filesystem::absolute(Program, ec).string();
            if (ec) {
                Program.clear();
                return;
            }
        }
        Rest.assign(argv.begin() + 1, argv.end());
        Pointers.reserve(argv.size() + 1);
        Pointers.push_back(Program.data());
        for (auto& a : Rest)
            Pointers.push_back(a.data());
        Pointers.push_back(nullptr);
    }
};

// Gives the raw wait status, still to be taken apart with WIFEXITED and the like, or -1 when
// waiting failed.
int WaitForChild(pid_t pid)
{
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc == pid ? status : -1;
}

} // namespace

int SpawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder, bool wait,
                 int* exitCode)
{
    ReapFinishedChildren();
    SpawnArguments args(argv);
    if (args.Program.empty())
        return 0;

    SpawnSetup setup;
    if (!workingFolder.empty() && !setup.ChangeFolder(workingFolder))
        return 0;
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args.Program.c_str(), setup.Actions(), setup.Attr(),
                       args.Pointers.data(), environ) != 0)
        return 0;

    if (!wait) {
        std::lock_guard<std::mutex> guard(g_PendingMutex);
        g_Pending.push_back(pid);
        return 1;
    }
    const int status = WaitForChild(pid);
    // An exit with 3 stores 3, an end by SIGKILL (9) stores 137. When the wait itself fails,
    // *exitCode keeps its old value and the result is still 1, because the program did start.
    if (exitCode && status >= 0)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 1;
}

int RunForOutput(const std::vector<std::string>& argv, std::string* output, int timeoutMs)
{
    constexpr std::size_t OUTPUT_LIMIT = 65536;
    if (output)
        output->clear();
    SpawnArguments args(argv);
    if (args.Program.empty())
        return -1;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; a stray copy
    // of the write end would hold back the end of the output. The copy that dup2 makes on the
    // child's standard output does not carry the flag and survives the exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const UniqueDescriptor readEnd(pipeFds[0]);
    UniqueDescriptor writeEnd(pipeFds[1]);
    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(setup.Actions(), writeEnd.Get(), STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args.Program.c_str(), setup.Actions(), setup.Attr(),
                                  args.Pointers.data(), environ);
    writeEnd.Reset(); // the child holds its own copy: the read ends when the child does
    if (rc != 0)
        return -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    std::string captured;
    char buffer[4096];
    for (;;) {
        // -1 makes poll wait without limit, which is the case of timeoutMs 0.
        int wait = -1;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a whole millisecond left already counts as
            // timed out.
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd ready{readEnd.Get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            break;
        if (polled == 0)
            continue; // the deadline is checked above
        const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Beyond the limit the reading goes on and the bytes are dropped; otherwise the child
        // would block on a full pipe. With 65000 bytes held and 4096 read, 536 are kept.
        if (captured.size() < OUTPUT_LIMIT)
            captured.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                          OUTPUT_LIMIT - captured.size()));
    }
    // A program may close its output and go on: the time it was given holds until it ends.
    while (!timedOut && timeoutMs > 0) {
        // Must start zeroed: for a child still running, waitid returns 0 and si_pid stays 0, which
        // is how the test below tells the two cases apart.
        siginfo_t info{};
        // Looks without reaping: the status is taken below.
        const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((rc == 0 && info.si_pid == pid) || (rc < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            timedOut = true;
        else
            ::usleep(10000);
    }
    // The kill comes before the reaping: until its status is taken, an ended child keeps its pid,
    // so the number cannot pass to another process.
    if (timedOut)
        ::kill(pid, SIGKILL);
    const int status = WaitForChild(pid);
    // What was read is handed over even when the result is -1, for example after a timeout.
    if (output)
        *output = std::move(captured);
    if (timedOut || status < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace platform

#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {

namespace {

std::mutex g_PendingMutex;
std::vector<pid_t> g_Pending; // started without waiting, not reaped yet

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
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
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

int SpawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder, bool wait,
                 int* exitCode)
{
    ReapFinishedChildren();
    if (argv.empty() || argv[0].empty())
        return 0;

    std::string program = argv[0];
    // A relative path names a file seen from our folder, not from the child's new one.
    if (program.find('/') != std::string::npos && program.front() != '/') {
        std::error_code ec;
        program = std::filesystem::absolute(program, ec).string();
        if (ec)
            return 0;
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    args.push_back(program.data());
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    for (auto& a : rest)
        args.push_back(a.data());
    args.push_back(nullptr);

    SpawnSetup setup;
    if (!workingFolder.empty() && !setup.ChangeFolder(workingFolder))
        return 0;
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), setup.Actions(), setup.Attr(), args.data(),
                       environ) != 0)
        return 0;

    if (!wait) {
        std::lock_guard<std::mutex> guard(g_PendingMutex);
        g_Pending.push_back(pid);
        return 1;
    }
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (exitCode && rc == pid)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 1;
}

} // namespace platform

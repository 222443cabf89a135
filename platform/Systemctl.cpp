#include "platform/Systemctl.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

extern char** environ;

std::string SystemctlCommand()
{
    const char* value = std::getenv("TARVIXO_SYSTEMCTL");
    return (value && *value) ? value : "systemctl";
}

std::string SystemdUnitFolder()
{
    const char* value = std::getenv("TARVIXO_SYSTEMD_UNIT_DIR");
    return (value && *value) ? value : "/etc/systemd/system";
}

std::string SystemdRunFolder()
{
    const char* value = std::getenv("TARVIXO_SYSTEMD_RUN_DIR");
    return (value && *value) ? value : "/run/systemd/system";
}

bool SystemdIsRunning()
{
    struct stat info {};
    return ::lstat(SystemdRunFolder().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int RunSystemctl(const std::vector<std::string>& arguments, std::string* output)
{
    std::string command = SystemctlCommand();
    std::vector<char*> argv;
    argv.push_back(command.data());
    std::vector<std::string> copies(arguments);
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const UniqueDescriptor readEnd(pipeFds[0]);
    UniqueDescriptor writeEnd(pipeFds[1]);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, command.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset(); // the child holds its own copy: the read ends when the child does
    if (rc != 0)
        return -1;
    std::string captured;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (captured.size() < 65536)
            captured.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = captured;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

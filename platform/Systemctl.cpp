/*
 * Resolves the systemctl command and systemd folders, and uses them to detect systemd and run
 * commands. Nothing is cached, so a changed environment variable takes effect at the next call.
 */
#include "platform/Systemctl.h"

#include <cstdlib>

#include <sys/stat.h>

#include "platform/Process.h"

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
    // lstat does not follow a symbolic link, so a link to a folder does not count.
    return ::lstat(SystemdRunFolder().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int RunSystemctl(const std::vector<std::string>& arguments, std::string* output)
{
    std::vector<std::string> argv{SystemctlCommand()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::RunForOutput(argv, output);
}

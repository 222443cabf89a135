#include "core/SystemUtilities.h"

#include "platform/ProcessControl.h"
#include "platform/Systemctl.h"

#include <sstream>

namespace {

constexpr int kProcessEndWaitMs = 2000;
constexpr std::uint64_t kBytesPerMB = 1024 * 1024;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The program paths of a unit's ExecStart lines ("{ path=/usr/sbin/x ; argv[]=... }").
std::vector<std::string> ExecStartPaths(const std::string& unit)
{
    std::string output;
    if (RunSystemctl({"show", "--property=ExecStart", "--value", "--", unit}, &output) != 0)
        return {};
    std::vector<std::string> paths;
    const std::string key = "path=";
    for (std::size_t at = output.find(key); at != std::string::npos;
         at = output.find(key, at + key.size())) {
        const std::size_t start = at + key.size();
        const std::size_t end = output.find(" ;", start);
        paths.push_back(output.substr(start, end == std::string::npos ? end : end - start));
    }
    return paths;
}

std::vector<std::string> RunningServices()
{
    std::string output;
    if (RunSystemctl({"list-units", "--type=service", "--state=running", "--no-legend", "--plain",
                      "--no-pager"},
                     &output) != 0)
        return {};
    std::vector<std::string> units;
    for (const std::string& line : Lines(output)) {
        const std::string unit = line.substr(0, line.find(' '));
        if (unit.size() > 8 && unit.compare(unit.size() - 8, 8, ".service") == 0)
            units.push_back(unit);
    }
    return units;
}

} // namespace

int StopServiceByImagePath(const std::string& programPath)
{
    if (programPath.empty())
        return 0;
    for (const std::string& unit : RunningServices()) {
        for (const std::string& path : ExecStartPaths(unit)) {
            // File names are case-sensitive here: the path must begin with the program's own.
            if (path.compare(0, programPath.size(), programPath) != 0)
                continue;
            // systemctl stop returns once the unit has stopped (or failed to).
            return RunSystemctl({"stop", "--", unit}) == 0 ? 1 : 0;
        }
    }
    return 0;
}

int TerminateProcessOrService(int pid)
{
    const std::string path = platform::ProgramPathOfProcess(pid);
    if (path.empty())
        return 0;
    if (platform::KillProcess(pid) == 0) {
        platform::WaitForProcessEnd(pid, kProcessEndWaitMs);
        return 1;
    }
    return StopServiceByImagePath(path);
}

int SetTokenPrivilege(const std::string& privilegeName, int enable)
{
    return platform::SetThreadCapability(privilegeName, enable != 0);
}

int EnableBackupRestorePrivileges()
{
    return SetTokenPrivilege("SeBackupPrivilege", 1) && SetTokenPrivilege("SeRestorePrivilege", 1)
               ? 1
               : 0;
}

int IsUserAdministrator() { return platform::IsEffectiveRoot() ? 1 : 0; }

int IsInteractiveUserProcess(int) { return 0; }

int GetInteractiveUserToken(int&) { return 0; }

int RunAsInteractiveUser(const std::string&) { return 0; }

int NotifyInteractiveUser(const std::string&) { return 0; }

int ShutdownOrLogOff(int) { return 0; }

int SetWow64FsRedirection(int) { return 0; }

int AssignVolumeDriveLetter(const std::string&, char) { return 0; }

int ListProcessesUsingVolume(char, std::vector<std::string>&) { return 0; }

int QueryWmi(const std::string&, const std::string&, const std::vector<std::string>&,
             std::vector<std::string>&, int)
{
    return 0;
}

int ListPhysicalDisks(int, std::vector<std::uint32_t>&, std::vector<std::uint32_t>&,
                      std::vector<std::string>&)
{
    return 1;
}

std::uint32_t GetPhysicalMemoryMB()
{
    return static_cast<std::uint32_t>(platform::PhysicalMemoryBytes() / kBytesPerMB);
}

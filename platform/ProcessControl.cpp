/*
 * Looks up facts about processes and the machine, kills processes by pid and switches capabilities
 * of the calling thread. WaitForProcessEnd polls ProcessState, which reads /proc, because waitpid
 * would work for children of this process alone. SetThreadCapability takes its list from
 * CapabilitiesFor and changes the effective set in one capget, edit, capset round.
 */
#include "platform/ProcessControl.h"

#include "platform/Thread.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <linux/capability.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr int kWaitStepMs = 20;

// 'R', 'S', 'Z', ... from /proc/<pid>/stat; 0 when the process is gone.
char ProcessState(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return 0;
    // The program name stands in parentheses and may hold spaces or ')' itself, so the last ')' is
    // the one to count from. In "42 (a) b) S 1" the state 'S' is two characters after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return 0;
    return text[close + 2];
}

std::vector<int> CapabilitiesFor(std::string_view name)
{
    struct Entry {
        std::string_view name;
        std::vector<int> capabilities;
    };
    // Backup reads whatever it finds; restore writes it back with its owners.
    static const Entry table[] = {
        {"SeBackupPrivilege", {CAP_DAC_READ_SEARCH}},
        {"SeRestorePrivilege", {CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN}},
        {"SeShutdownPrivilege", {CAP_SYS_BOOT}},
        {"SeDebugPrivilege", {CAP_SYS_PTRACE}},
        {"cap_chown", {CAP_CHOWN}},
        {"cap_dac_override", {CAP_DAC_OVERRIDE}},
        {"cap_dac_read_search", {CAP_DAC_READ_SEARCH}},
        {"cap_fowner", {CAP_FOWNER}},
        {"cap_kill", {CAP_KILL}},
        {"cap_net_bind_service", {CAP_NET_BIND_SERVICE}},
        {"cap_net_raw", {CAP_NET_RAW}},
        {"cap_sys_boot", {CAP_SYS_BOOT}},
        {"cap_sys_ptrace", {CAP_SYS_PTRACE}},
    };
    // The match is exact, including case. An unknown name gives an empty list, which
    // SetThreadCapability reports as a failure.
    for (const Entry& entry : table)
        if (entry.name == name)
            return entry.capabilities;
    return {};
}

} // namespace

std::string ProgramPathOfProcess(int pid)
{
    if (pid <= 0)
        return {};
    std::string path(4096, '\0');
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path.data(), path.size());
    // readlink cuts a long path without an error, so a completely filled buffer may hold half a
    // path and is refused. The longest path returned has 4095 bytes.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

int KillProcess(int pid)
{
    if (pid <= 0)
        return EINVAL; // 0 and negative numbers name process groups
    return kill(pid, SIGKILL) == 0 ? 0 : errno;
}

// The state is looked at before the clock, so a timeout of 0 still gives one check. The sleep is
// not shortened near the deadline, so the wait can overrun it by about one step.
bool WaitForProcessEnd(int pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const char state = ProcessState(pid);
        if (state == 0 || state == 'Z' || state == 'X')
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        SleepMs(kWaitStepMs);
    }
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool IsEffectiveRoot() { return geteuid() == 0; }

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened first, so the product does not overflow where long has 32 bits.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

int SetThreadCapability(const std::string& name, bool enable)
{
    const std::vector<int> capabilities = CapabilitiesFor(name);
    if (capabilities.empty())
        return 0;
    // Pid 0 means the calling thread; other threads keep their own sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return 0;
    for (int capability : capabilities) {
        // The sets are split into 32-bit words: CAP_SYS_PTRACE (19) is bit 19 of word 0, and
        // number 32 would be bit 0 of word 1.
        const unsigned word = static_cast<unsigned>(capability) / 32;
        const std::uint32_t bit = 1u << (static_cast<unsigned>(capability) % 32);
        if (enable) {
            // Leaves before capset, so when one capability of several is not permitted, none of
            // them is raised.
            if (!(data[word].permitted & bit))
                return 0;
            data[word].effective |= bit;
        } else {
            // The permitted set is left alone, so a lowered capability can be raised again later.
            data[word].effective &= ~bit;
        }
    }
    return syscall(SYS_capset, &header, data) == 0 ? 1 : 0;
}

} // namespace platform

/*
 * Controls PPP links through the pppd program and the files around it. GetPppPaths settles where
 * these are, and the other PPP functions work on the paths they are handed. RunPppd starts pppd
 * and waits for it to end, while StopPppLink signals one that is already running, found by its pid
 * file. WritePrivateFile and RemovePrivateFile are a pair: the path from the first goes to the
 * second when the file is no longer needed.
 */
#include "platform/PppControl.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/UniqueDescriptor.h"
#include "platform/UniqueDirectory.h"

extern char** environ;

namespace {

// A variable that is set but empty counts as unset.
std::string FromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

// A file that cannot be read gives the same empty text as an empty file; the number parsers below
// turn that into 0.
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

std::string ErrorText(int code)
{
    char buffer[256];
    // This form of strerror_r may return a fixed string and leave buffer unused, so the result is
    // what counts.
    return std::string(strerror_r(code, buffer, sizeof(buffer)));
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

PppPaths GetPppPaths()
{
    PppPaths paths;
    paths.pppd = FromEnvironment("TARVIXO_PPPD", "/usr/sbin/pppd");
    paths.peersDir = FromEnvironment("TARVIXO_PPP_PEERS", "/etc/ppp/peers");
    paths.sysNetDir = FromEnvironment("TARVIXO_SYSFS_NET", "/sys/class/net");
    paths.runDir = FromEnvironment("TARVIXO_PPP_RUN", "/run");
    return paths;
}

bool IsPppAvailable(const PppPaths& paths)
{
    struct stat st {};
    // A folder can pass the X_OK test too, hence the check for a regular file.
    return stat(paths.pppd.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(paths.pppd.c_str(), X_OK) == 0;
}

std::vector<std::string> ListPppPeers(const PppPaths& paths)
{
    std::vector<std::string> names;
    const UniqueDirectory dir = OpenDirectory(paths.peersDir);
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        struct stat st {};
        // Flag 0 follows symbolic links, so a link to a regular file is listed as a peer.
        if (fstatat(dirfd(dir.get()), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ListActivePppLinks(const PppPaths& paths)
{
    std::vector<std::string> links;
    const UniqueDirectory dir = OpenDirectory(paths.sysNetDir);
    if (!dir)
        return links;
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        std::string base = paths.sysNetDir + "/" + name;
        long type = std::strtol(ReadSmallFile(base + "/type").c_str(), nullptr, 10);
        // The type is decimal text and the flags are hex, such as 0x10d1, whose lowest bit is
        // IFF_UP. An interface that vanishes during the scan reads as 0 for both and is skipped.
        unsigned long flags = std::strtoul(ReadSmallFile(base + "/flags").c_str(), nullptr, 16);
        if (type == ARPHRD_PPP && (flags & IFF_UP))
            links.push_back(name);
    }
    std::sort(links.begin(), links.end());
    return links;
}

// Returns 1 once the signal is sent; it does not wait for the link to go down.
int StopPppLink(const PppPaths& paths, const std::string& link, std::string& error)
{
    std::string pidText = ReadSmallFile(paths.runDir + "/" + link + ".pid");
    char* end = nullptr;
    long pid = std::strtol(pidText.c_str(), &end, 10);
    // kill treats 0 and negative numbers as process groups, and 1 is the init process, so none of
    // them may get through. The upper bound keeps the cast to pid_t exact.
    if (pidText.empty() || pid <= 1 || pid > 0x3fffffff) {
        error = "Cannot hang up " + link + ": no process id.";
        return 0;
    }
    // A pid file can outlive its pppd and the number can pass to another process, so the name of
    // the running program is compared before any signal is sent.
    std::string comm = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' '))
        comm.pop_back();
    // The kernel keeps at most 15 characters of the program name.
    if (comm.empty() || comm != BaseName(paths.pppd).substr(0, 15)) {
        error = "Cannot hang up " + link + ": its pppd is no longer running.";
        return 0;
    }
    if (kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        error = "Cannot hang up " + link + ": " + ErrorText(errno) + ".";
        return 0;
    }
    return 1;
}

// Returns 1 when pppd ran and ended, however it ended; whether the dial worked must be read from
// exitStatus. 0 means it could not be started or waited for, and error says why.
int RunPppd(const PppPaths& paths, const std::vector<std::string>& arguments, int maxWaitSeconds,
            int& exitStatus, std::string& error)
{
    std::vector<std::string> argv;
    argv.push_back(paths.pppd);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    // The pointers lead into the strings of argv, which must not change from here until the spawn.
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number rather than setting errno, so rc is what gets reported.
    int rc = posix_spawn(&child, paths.pppd.c_str(), nullptr, nullptr, raw.data(), environ);
    if (rc != 0) {
        error = "Cannot start pppd: " + ErrorText(rc) + ".";
        return 0;
    }
    // pppd's own timeouts end a dial; the bound only guards against a pppd that hangs.
    const int stepMs = 100;
    long waitedMs = 0;
    bool terminated = false;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // A death by signal is reported the way shells do it: SIGTERM (15) gives 143.
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return 1;
        }
        if (done < 0 && errno != EINTR) {
            error = "Cannot wait for pppd: " + ErrorText(errno) + ".";
            return 0;
        }
        // Time is counted in sleeps: with maxWaitSeconds 2 the signal goes out after 20 steps of
        // 100 ms. It is sent once, and the loop goes on until the child has been collected, so the
        // call can outlast the limit.
        if (!terminated && waitedMs >= static_cast<long>(maxWaitSeconds) * 1000) {
            kill(child, SIGTERM);
            terminated = true;
        }
        poll(nullptr, 0, stepMs);
        waitedMs += stepMs;
    }
}

// Puts the content in a file of its own inside a new folder that only this user can enter. path
// names the file on success and is empty on failure.
int WritePrivateFile(const std::string& content, std::string& path)
{
    path.clear();
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvixo-XXXXXX";
    // mkdtemp replaces the X characters in place, so folder holds the real name afterwards.
    if (!mkdtemp(folder.data())) // created with mode 0700
        return 0;
    std::string file = folder + "/options";
    // O_EXCL and O_NOFOLLOW refuse a name that already exists, and mode 0600 keeps the file to its
    // owner.
    UniqueDescriptor fd(
        open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        rmdir(folder.c_str());
        return 0;
    }
    size_t written = 0;
    while (written < content.size()) {
        // write may take only part of the data, so the loop continues from where it stopped. An
        // interrupted call is repeated; other failures leave written short, which is checked
        // below.
        ssize_t n = write(fd.Get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    fd.Reset();
    path = file;
    // A file cut short, by a full disk for example, is removed with its folder so that pppd cannot
    // be given half of its options.
    if (written != content.size()) {
        RemovePrivateFile(path);
        path.clear();
        return 0;
    }
    return 1;
}

// An empty path does nothing, so this may be called after a failed write.
void RemovePrivateFile(const std::string& path)
{
    if (path.empty())
        return;
    unlink(path.c_str());
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        rmdir(path.substr(0, slash).c_str());
}

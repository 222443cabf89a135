/*
 * Answers questions about the host's users and groups from the passwd, group and shadow databases.
 * The listing functions walk a database between its set and end calls while holding g_nssLock,
 * because libc keeps one enumeration position for the whole process; lookups by name or id use the
 * reentrant calls with local buffers and take no lock. ListSystemUsers combines the uid range from
 * login.defs, the passwd entries and the shadow state. g_pathLock guards only the login.defs path
 * and is released before g_nssLock is taken.
 */
#include "platform/SystemAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Enumeration and shadow lookups use process-wide state in libc.
std::mutex g_nssLock;
std::mutex g_pathLock;
std::string g_loginDefs = "/etc/login.defs";

// Room for the strings of one entry. The _r calls place them in the caller's buffer, so a name
// must be copied before the next call reuses it.
constexpr size_t kBufferSize = 64 * 1024;

void ReadUidRange(long& low, long& high)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_pathLock);
        path = g_loginDefs;
    }
    // These defaults stand when the file cannot be opened or lacks a key.
    low = 1000;
    high = 60000;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        long value = 0;
        // Blank lines and settings without a numeric value fail here and are skipped; "UID_MIN
        // 500" passes and sets low to 500.
        if (!(words >> key >> value))
            continue;
        if (key == "UID_MIN")
            low = value;
        else if (key == "UID_MAX")
            high = value;
    }
}

// Caller holds g_nssLock.
bool IsLockedOrExpired(const char* user)
{
    errno = 0;
    const spwd* shadow = getspnam(user);
    if (!shadow)
        return false; // not readable here: judge by the user entry alone
    if (shadow->sp_pwdp && (shadow->sp_pwdp[0] == '!' || shadow->sp_pwdp[0] == '*'))
        return true;
    // sp_expire counts days since 1970, as today does: 1728000000 s / 86400 is day 20000, and an
    // account with sp_expire 20000 is out from that day on. Zero or a negative value means no
    // expiry.
    long today = static_cast<long>(std::time(nullptr) / 86400);
    return shadow->sp_expire > 0 && shadow->sp_expire <= today;
}

void AddUnique(std::vector<std::string>& list, const std::string& name)
{
    if (std::find(list.begin(), list.end(), name) == list.end())
        list.push_back(name);
}

} // namespace

void ListSystemUsers(std::vector<std::string>& users)
{
    long low = 0, high = 0;
    ReadUidRange(low, high);
    std::vector<char> buffer(kBufferSize);
    std::vector<std::string> candidates;
    std::lock_guard<std::mutex> lock(g_nssLock);
    setpwent();
    passwd entry{};
    passwd* result = nullptr;
    while (getpwent_r(&entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        if (static_cast<long>(result->pw_uid) >= low && static_cast<long>(result->pw_uid) <= high)
            candidates.push_back(result->pw_name);
    }
    endpwent();
    // Shadow lookups wait until the passwd walk is closed, but stay under the lock because
    // getspnam returns a shared static entry.
    for (const auto& name : candidates) {
        if (!IsLockedOrExpired(name.c_str()))
            users.push_back(name);
    }
}

void ListSystemGroups(std::vector<std::string>& groups)
{
    groups.clear();
    std::vector<char> buffer(kBufferSize);
    std::lock_guard<std::mutex> lock(g_nssLock);
    setgrent();
    group entry{};
    group* result = nullptr;
    while (getgrent_r(&entry, buffer.data(), buffer.size(), &result) == 0 && result)
        AddUnique(groups, result->gr_name);
    endgrent();
}

void ListSystemGroupMembers(const std::string& groupName, std::vector<std::string>& members)
{
    members.clear();
    std::vector<char> buffer(kBufferSize);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return;
    gid_t gid = found->gr_gid;
    // gr_mem usually omits users who have this group as their primary one, so the passwd walk
    // below adds them; AddUnique drops those found both ways.
    for (char** member = found->gr_mem; member && *member; ++member)
        AddUnique(members, *member);
    std::vector<char> userBuffer(kBufferSize);
    std::lock_guard<std::mutex> lock(g_nssLock);
    setpwent();
    passwd user{};
    passwd* result = nullptr;
    while (getpwent_r(&user, userBuffer.data(), userBuffer.size(), &result) == 0 && result) {
        if (result->pw_gid == gid)
            AddUnique(members, result->pw_name);
    }
    endpwent();
}

int GetSystemUserGroups(const std::string& user, std::vector<std::string>& groups)
{
    groups.clear();
    std::vector<char> buffer(kBufferSize);
    passwd entry{};
    passwd* found = nullptr;
    if (user.empty() ||
        getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return 0;
    int count = 64;
    std::vector<gid_t> ids(count);
    // When the array is too small the call fails and stores the needed number in count: with 70
    // groups, 64 becomes 70 and the second call fits.
    if (getgrouplist(user.c_str(), found->pw_gid, ids.data(), &count) < 0) {
        ids.resize(count);
        if (getgrouplist(user.c_str(), found->pw_gid, ids.data(), &count) < 0)
            return 0;
    }
    // Cuts the array to the ids really stored, say from 64 to 3. The unused zeros would otherwise
    // be looked up as group id 0.
    ids.resize(count);
    std::vector<char> groupBuffer(kBufferSize);
    for (gid_t id : ids) {
        group g{};
        group* result = nullptr;
        // An id without a group entry is skipped and does not fail the call.
        if (getgrgid_r(id, &g, groupBuffer.data(), groupBuffer.size(), &result) == 0 && result)
            AddUnique(groups, result->gr_name);
    }
    return 1;
}

int SystemUserExists(const std::string& user)
{
    std::vector<char> buffer(kBufferSize);
    passwd entry{};
    passwd* found = nullptr;
    return !user.empty() &&
                   getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
                   found
               ? 1
               : 0;
}

std::string LocalHostName()
{
    // The zeroed array and the size less one keep a terminator even if the name is cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}

void SetLoginDefsPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_pathLock);
    g_loginDefs = path.empty() ? "/etc/login.defs" : path;
}

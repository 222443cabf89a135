/*
 * Finds the process behind a local port in two steps: the kernel's socket tables give the inodes
 * bound to the port, then the descriptor links of the processes are searched for one of them.
 * FindPortOwnerPid does both and stops at the first match, and GetPortOwnerPath turns the id into
 * a program path. Nothing is cached, so an answer holds for the moment of the call.
 */
#include "platform/PortOwner.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/UniqueDirectory.h"

namespace {

// Socket inodes bound to the local port in one /proc/net table. TCP rows count only in the
// listening state (0A); UDP rows count whenever they are bound.
void CollectInodes(const char* table, int port, bool tcp, std::set<unsigned long>& inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout;
        unsigned long inode = 0;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >>
              timeout >> inode))
            continue;
        // The field is address and port in hex: "0100007F:1F90" is port 8080. The last colon is
        // the one before the port.
        size_t colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        int localPort = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
        // Inode 0 marks a socket that no descriptor refers to any more, so it could not lead to a
        // process.
        if (localPort != port || inode == 0)
            continue;
        if (tcp && state != "0A")
            continue;
        inodes.insert(inode);
    }
}

// Each entry in the fd folder is a link, and a socket's reads like "socket:[12345]". A folder that
// cannot be opened, because the process ended or belongs to another user, counts as no match.
bool ProcessHoldsInode(const char* pid, const std::set<unsigned long>& inodes)
{
    std::string folder = std::string("/proc/") + pid + "/fd";
    const UniqueDirectory dir = OpenDirectory(folder);
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        std::string link = folder + "/" + entry->d_name;
        // readlink adds no terminator, so one byte is kept for it. A long file path is cut off,
        // which does not matter because only the short socket form is compared.
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
            found = true;
            break;
        }
    }
    return found;
}

} // namespace

long FindPortOwnerPid(int port, int tcp)
{
    std::set<unsigned long> inodes;
    if (tcp) {
        CollectInodes("/proc/net/tcp", port, true, inodes);
        CollectInodes("/proc/net/tcp6", port, true, inodes); // a [::] listener blocks IPv4 too
    } else {
        CollectInodes("/proc/net/udp", port, false, inodes);
        CollectInodes("/proc/net/udp6", port, false, inodes);
    }
    if (inodes.empty())
        return 0;
    const UniqueDirectory proc = OpenDirectory("/proc");
    if (!proc)
        return 0;
    long owner = 0;
    while (dirent* entry = ::readdir(proc.get())) {
        // Process folders are named by their id; this skips entries such as "self" and "net".
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        // Processes can share a socket after a fork; the first one in folder order is reported.
        if (ProcessHoldsInode(entry->d_name, inodes)) {
            owner = std::strtol(entry->d_name, nullptr, 10);
            break;
        }
    }
    return owner;
}

std::string GetPortOwnerPath(int port, int tcp)
{
    long pid = FindPortOwnerPid(port, tcp);
    if (pid == 0)
        return std::string();
    char path[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    // The length comes from readlink, as the buffer has no terminator.
    return std::string(path, static_cast<size_t>(n));
}

std::string GetProgramPath()
{
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

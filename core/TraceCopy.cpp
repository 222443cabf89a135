#include "core/TraceCopy.h"

#include <mutex>
#include <string>

#include "core/Settings.h"
#include "platform/PrivateFile.h"

namespace {

constexpr std::size_t TraceFileLimit = 0x40000;

std::mutex& TraceLock()
{
    static std::mutex* lock = new std::mutex; // used by handlers until the process ends
    return *lock;
}

} // namespace

void TraceSentData(SOCKET s, const char* data, std::size_t length,
                   std::span<const TraceSecret> secrets)
{
    if (g_BugTrace.load(std::memory_order_relaxed) == 0 || length == 0) {
        return;
    }
    SocketAddressV4 local;
    if (!SocketGetLocalAddress(s, local) || (local.Address & 0xFF) == 127) {
        return; // the first octet, in network byte order the lowest byte
    }
    std::string copy(data, length);
    for (const TraceSecret& secret : secrets) {
        if (secret.Offset < copy.size()) {
            std::size_t n = std::min(secret.Length, copy.size() - secret.Offset);
            copy.replace(secret.Offset, n, n, '*');
        }
    }
    std::string folder = GetLogFolder();
    if (folder.empty()) {
        return; // no log folder yet: never write beside the file system root
    }
    std::string path = folder + "/log.dat";
    std::lock_guard<std::mutex> guard(TraceLock());
    platform::AppendPrivateFile(path, copy, TraceFileLimit);
}

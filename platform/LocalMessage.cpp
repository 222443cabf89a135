/*
 * Finds the user's private socket folder, lists the sockets in it, and exchanges one line with the
 * process behind one of them. Trust rests on user ids: the folder must belong to this user alone,
 * and the peer's id is compared before a message is sent. Failures come back as false or an empty
 * result.
 */
#include "platform/LocalMessage.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

// A reply that reaches this many bytes without a line feed counts as failed.
constexpr std::size_t MAX_REPLY = 4096;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test. Mode
// 0700 passes; 0750 fails, since 0750 & 0077 leaves 0050.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

} // namespace

unsigned CurrentUid() { return static_cast<unsigned>(::getuid()); }

std::string LocalMessageFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = (runtime && *runtime) ? std::string(runtime) + "/tarvixo"
                                               : "/tmp/tarvixo-" + std::to_string(::getuid());
    // An existing folder is normal after the first run, but someone else may have made it in /tmp,
    // hence the check that follows.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Another user's folder (or one others may write into) is never used.
    return IsPrivateFolder(folder) ? folder : std::string();
}

bool GetPeerUid(int fd, unsigned& uid)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    uid = static_cast<unsigned>(credentials.uid);
    return true;
}

bool SendLocalMessage(const std::string& path, const std::string& message, std::string& reply,
                      int timeoutMs)
{
    reply.clear();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
    // fit and 108 are refused.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueDescriptor socketOwner(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (fd < 0)
        return false;
    bool ok = false;
    unsigned peer = 0;
    const std::string line = message + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        GetPeerUid(fd, peer) && peer == CurrentUid() &&
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        // The time limit covers the whole reply, not each byte, and starts only after connecting
        // and sending.
        const long long deadline = NowMs() + timeoutMs;
        while (reply.size() < MAX_REPLY) {
            const long long left = deadline - NowMs();
            if (left <= 0)
                break;
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(left)) <= 0)
                break;
            // Reading single bytes stops exactly at the line feed. On a timeout or early close,
            // reply keeps the partial text although the result is false.
            char c = 0;
            if (::recv(fd, &c, 1, 0) != 1)
                break;
            if (c == '\n') {
                ok = true;
                break;
            }
            reply += c;
        }
    }
    return ok;
}

std::vector<std::string> ListSockets(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The length test keeps size() - 5 from wrapping around and leaves out a file named just
        // ".sock".
        if (name.rfind(prefix, 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".sock") == 0 && entry.is_socket(error))
            found.push_back(entry.path().string());
    }
    return found;
}

} // namespace platform

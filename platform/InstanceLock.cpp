/*
 * Claims a program-wide name by binding an abstract Unix socket and keeping its descriptor open;
 * closing it gives the name up.
 */
#include "platform/InstanceLock.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

CInstanceLock::~CInstanceLock() = default;

int CInstanceLock::Acquire(const std::string& name)
{
    if (m_fd)
        return 1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t length = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), length); // leading NUL: abstract name
    UniqueDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return 0;
    // The length counts only the leading NUL and the name's own bytes, because in an abstract name
    // trailing zeros would be part of it.
    socklen_t addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), addrLength) != 0)
        return 0;
    m_fd = std::move(fd);
    return 1;
}

void CInstanceLock::Release() { m_fd.Reset(); }

/*
 * Converts IPv4 addresses between text and network byte order and resolves host names by three
 * routes. ResolveIPv4 takes the first entry of ResolveAllIPv4, which asks getaddrinfo;
 * ResolveIPv4InListedOrder hands names to the process's host-name resolver;
 * ResolveIPv4WithSystemLibrary calls gethostbyname_r. The first two routes try the text as a
 * literal address before they look anything up.
 */
#include "platform/NetAddress.h"

#include "platform/HostNameResolver.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// addressNet is written only on success. The short form "10.1" reads as 10.0.0.1.
int ParseIPv4(const std::string& text, std::uint32_t& addressNet)
{
    in_addr a{};
    if (text.empty() || inet_aton(text.c_str(), &a) == 0) {
        return 0;
    }
    addressNet = a.s_addr;
    return 1;
}

namespace platform {

std::uint32_t ParseDottedIPv4(std::string_view text)
{
    std::uint32_t address = 0;
    return ParseIPv4(std::string(text), address) ? address : IPV4_NONE;
}

std::uint32_t HostOrderIPv4(std::uint32_t addressNet) { return ntohl(addressNet); }

std::uint32_t NetOrderIPv4(std::uint32_t addressHost) { return htonl(addressHost); }

std::string FormatIPv4(std::uint32_t addressNet)
{
    // By hand: inet_ntop formats through sprintf, whose frame alone takes more than a page of
    // a connection thread's stack.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&addressNet);
    char text[INET_ADDRSTRLEN];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *end++ = '.';
        end = std::to_chars(end, text + sizeof text, static_cast<unsigned>(bytes[i])).ptr;
    }
    return std::string(text, end);
}

} // namespace platform

std::vector<std::uint32_t> ResolveAllIPv4(const std::string& host)
{
    std::vector<std::uint32_t> out;
    std::uint32_t literal = 0;
    if (ParseIPv4(host, literal)) {
        out.push_back(literal);
        return out;
    }
    if (host.empty()) {
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo would list each address once for every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) {
        return out;
    }
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr) {
            out.push_back(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        }
    }
    freeaddrinfo(list);
    return out;
}

int ResolveIPv4(const std::string& host, std::uint32_t& addressNet)
{
    std::vector<std::uint32_t> all = ResolveAllIPv4(host);
    if (all.empty()) {
        return 0;
    }
    addressNet = all.front();
    return 1;
}

int ResolveIPv4InListedOrder(const std::string& host, std::uint32_t& addressNet)
{
    if (ParseIPv4(host, addressNet)) {
        return 1;
    }
    if (host.empty()) {
        return 0;
    }
    return SystemHostNameResolver().Resolve(host, addressNet);
}

int ResolveIPv4WithSystemLibrary(const std::string& host, std::uint32_t& addressNet)
{
    if (host.empty()) {
        return 0;
    }
    // On the heap: a pool thread's stack is kept small, and a name with many addresses needs
    // a larger buffer (the call says so with ERANGE).
    std::vector<char> buffer(2048);
    for (;;) {
        hostent entry{};
        hostent* result = nullptr;
        int failure = 0;
        const int status =
            gethostbyname_r(host.c_str(), &entry, buffer.data(), buffer.size(), &result, &failure);
        // The buffer doubles from 2048 up to 65536 bytes; if that is still too small, ERANGE falls
        // through to the failure below.
        if (status == ERANGE && buffer.size() < 65536) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown name can come back with status 0 and a null result, so both are checked.
        if (status != 0 || !result || result->h_addrtype != AF_INET ||
            result->h_length != sizeof addressNet || !result->h_addr_list[0]) {
            return 0;
        }
        // The address lies inside buffer, which goes away on return, and has no promised
        // alignment, hence the byte copy.
        std::memcpy(&addressNet, result->h_addr_list[0], sizeof addressNet);
        return 1;
    }
}

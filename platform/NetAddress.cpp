#include "platform/NetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

std::string FormatIPv4(std::uint32_t addressNet)
{
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addressNet;
    inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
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

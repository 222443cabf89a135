#include "platform/DnsClient.h"

#include "platform/DnsMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

constexpr size_t kMaxReply = 4096;

enum class Outcome { Address, NoAddress, AskNext };

// From the kernel: no per-thread generator state (a thread-local engine would weigh on every
// thread's stack), and an id that earlier queries do not predict.
std::uint16_t RandomId()
{
    std::uint16_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id))
        return id;
    return static_cast<std::uint16_t>(std::random_device{}());
}

Outcome AskServer(int fd, const DnsServerAddress& server, std::string_view host, int timeoutMs,
                  std::uint32_t& address)
{
    DnsQuestion question;
    question.Id = RandomId();
    question.Name = std::string(host);
    const std::vector<std::uint8_t> query = DnsEncodeQuery(question);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server.Address;
    to.sin_port = htons(server.Port);
    if (sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
        return Outcome::AskNext;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> reply(kMaxReply);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Outcome::AskNext;
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, reply.data(), reply.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            continue;
        if (fromLength != sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port)
            continue;
        const DnsAddressReply answer = DnsReadAddressReply(
            std::span<const std::uint8_t>(reply.data(), static_cast<size_t>(n)), question);
        switch (answer.Kind) {
        case DnsReplyKind::NotAnAnswer:
            continue;
        case DnsReplyKind::Address:
            address = answer.Address;
            return Outcome::Address;
        case DnsReplyKind::NoAddress:
            return Outcome::NoAddress;
        case DnsReplyKind::Failure:
            return Outcome::AskNext;
        }
    }
}

} // namespace

std::uint32_t DnsQueryA(std::string_view host, const std::vector<DnsServerAddress>& servers,
                        int timeoutMs)
{
    if (servers.empty() || DnsEncodeQuery(DnsQuestion{0, std::string(host)}).empty())
        return 0;
    UniqueDescriptor socketOwner(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (!socketOwner)
        return 0;
    std::uint32_t address = 0;
    for (const DnsServerAddress& server : servers) {
        Outcome outcome = AskServer(fd, server, host, timeoutMs, address);
        if (outcome == Outcome::Address)
            break;
        if (outcome == Outcome::NoAddress) {
            address = 0;
            break;
        }
        address = 0;
    }
    return address;
}

std::vector<DnsServerAddress> ParseDnsServerList(std::string_view servers,
                                                 DnsServerListRules rules)
{
    std::vector<DnsServerAddress> list;
    size_t pos = 0;
    while (pos < servers.size() && list.size() < rules.MaxServers) {
        size_t end = servers.find(';', pos);
        if (end == std::string_view::npos)
            end = servers.size();
        std::string piece(servers.substr(pos, end - pos));
        pos = end + 1;
        if (piece.empty() && rules.EndAtEmptyPiece)
            break;
        in_addr a{};
        if (piece.empty() || inet_pton(AF_INET, piece.c_str(), &a) != 1 ||
            a.s_addr == INADDR_BROADCAST)
            continue;
        list.push_back({a.s_addr, 53});
    }
    return list;
}

} // namespace platform

std::uint32_t ResolveWithDnsServers(std::string_view host, std::string_view servers)
{
    return platform::DnsQueryA(host, platform::ParseDnsServerList(servers));
}

/*
 * Sends one DNS question over UDP to a list of servers, one after the other, and hands each
 * datagram from the asked server to a reader from DnsMessage, which says whether it settles the
 * question. The A and TXT lookups share this loop and differ only in the reader they pass. One
 * socket serves the whole list, so the sender check and a new id per server are what keep a late
 * reply from being taken for the current one. The server lists come from a resolver configuration
 * file or a ";"-separated string.
 */
#include "platform/DnsClient.h"

#include "platform/DnsMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <span>
#include <sstream>

#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

constexpr size_t kMaxReply = 4096;

// From the kernel: no per-thread generator state (a thread-local engine would weigh on every
// thread's stack), and an id that earlier queries do not predict.
std::uint16_t RandomId()
{
    std::uint16_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id))
        return id;
    // Reached when the kernel cannot give the bytes without blocking, or the call fails.
    return static_cast<std::uint16_t>(std::random_device{}());
}

// Sends the question to the server and waits for its reply; read(reply) tells the reply's
// kind and keeps what it found. Replies from elsewhere and NotAnAnswer keep the wait going.
template <typename Read>
DnsReplyKind AskServer(int fd, const DnsServerAddress& server, const DnsQuestion& question,
                       int timeoutMs, Read read)
{
    const std::vector<std::uint8_t> query = DnsEncodeQuery(question);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server.Address;
    to.sin_port = htons(server.Port);
    if (sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
        return DnsReplyKind::Failure;

    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole wait, so stray datagrams that send the loop round again do not
    // lengthen it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> reply(kMaxReply);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return DnsReplyKind::Failure;
        pollfd pfd{fd, POLLIN, 0};
        // Sleeps at most a second at a time: with 1500 ms left, one poll of 1000 ms and then one
        // of about 500 ms. A timeout or an interrupted poll goes back to the deadline check.
        int ready = poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             &fromLength);
        if (n < 0)
            continue;
        // Both sides are in network byte order, so they compare directly. A late reply from a
        // server asked earlier in the list is dropped here.
        if (fromLength != sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port)
            continue;
        const DnsReplyKind kind =
            read(std::span<const std::uint8_t>(reply.data(), static_cast<size_t>(n)));
        if (kind != DnsReplyKind::NotAnAnswer)
            return kind;
    }
}

// Asks each server in order until one answers (found or not found); a server that is silent,
// fails or refuses passes the question on. true when the last answer found what was asked.
template <typename Read>
bool AskServers(const std::vector<DnsServerAddress>& servers, DnsQuestion question, int timeoutMs,
                Read read)
{
    // A trial encoding: a name that cannot be encoded gives an empty query, and no server is sent
    // an empty datagram. The id has no bearing on the outcome, so 0 will do here.
    if (servers.empty() || DnsEncodeQuery(question).empty())
        return false;
    UniqueDescriptor socketOwner(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (!socketOwner)
        return false;
    DnsReplyKind kind = DnsReplyKind::Failure;
    for (const DnsServerAddress& server : servers) {
        // A new id for each server, so a reply to an earlier question does not match even when the
        // list names the same server twice. The reader compares against this same question object.
        question.Id = RandomId();
        kind = AskServer(fd, server, question, timeoutMs, [&](std::span<const std::uint8_t> reply) {
            return read(reply, question);
        });
        // NoAddress is an answer too: the servers further down are not asked for a second opinion.
        if (kind == DnsReplyKind::Address || kind == DnsReplyKind::NoAddress)
            break;
    }
    return kind == DnsReplyKind::Address;
}

} // namespace

std::uint32_t DnsQueryA(std::string_view host, const std::vector<DnsServerAddress>& servers,
                        int timeoutMs)
{
    std::uint32_t address = 0;
    const bool found = AskServers(servers, DnsQuestion{0, std::string(host)}, timeoutMs,
                                  [&](std::span<const std::uint8_t> reply, const DnsQuestion& q) {
                                      const DnsAddressReply answer = DnsReadAddressReply(reply, q);
                                      // Written for every datagram read, also one that is then
                                      // ignored, so the value counts only when AskServers reports
                                      // a find.
                                      address = answer.Address;
                                      return answer.Kind;
                                  });
    return found ? address : 0;
}

bool DnsQueryTxt(std::string_view name, const std::vector<DnsServerAddress>& servers,
                 std::string& text, std::size_t maxLength, int timeoutMs)
{
    DnsQuestion question{0, std::string(name), DNS_TYPE_TXT};
    const bool found = AskServers(servers, question, timeoutMs,
                                  [&](std::span<const std::uint8_t> reply, const DnsQuestion& q) {
                                      DnsTextReply answer = DnsReadTextReply(reply, q, maxLength);
                                      text = std::move(answer.Text);
                                      return answer.Kind;
                                  });
    // The reader may have filled the text before a later server failed, so the caller's string is
    // emptied rather than left with leftovers.
    if (!found)
        text.clear();
    return found;
}

std::vector<DnsServerAddress> ReadResolverServers(const std::string& path)
{
    std::vector<DnsServerAddress> servers;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        words >> keyword >> address;
        in_addr parsed{};
        // The keyword must match whole, so a commented-out line does not count, and an IPv6 server
        // fails the AF_INET parse and is passed over.
        if (keyword == "nameserver" && inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            servers.push_back({parsed.s_addr, 53});
    }
    if (servers.empty())
        servers.push_back({htonl(INADDR_LOOPBACK), 53}); // the resolver's own default
    return servers;
}

std::vector<DnsServerAddress> ParseDnsServerList(std::string_view servers, DnsServerListRules rules)
{
    std::vector<DnsServerAddress> list;
    size_t pos = 0;
    // Only accepted servers count towards the limit; skipped pieces do not. With addresses a and
    // b, "a;;b" gives both under the default rules, but only a when EndAtEmptyPiece is set.
    while (pos < servers.size() && list.size() < rules.MaxServers) {
        size_t end = servers.find(';', pos);
        if (end == std::string_view::npos)
            end = servers.size();
        std::string piece(servers.substr(pos, end - pos));
        pos = end + 1;
        if (piece.empty() && rules.EndAtEmptyPiece)
            break;
        in_addr a{};
        // The broadcast address is all ones, the same in either byte order, so it needs no
        // conversion before the comparison.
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

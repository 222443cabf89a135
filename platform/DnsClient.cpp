#include "platform/DnsClient.h"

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

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxServers = 256;

enum class Outcome { Address, NoAddress, AskNext };

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void PutU16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

std::uint16_t GetU16(const std::string& in, size_t pos)
{
    return static_cast<std::uint16_t>((static_cast<unsigned char>(in[pos]) << 8) |
                                      static_cast<unsigned char>(in[pos + 1]));
}

// The question section (name, type A, class IN); empty when host is not a valid name.
std::string EncodeQuestion(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty())
        return {};
    std::string out;
    size_t pos = 0;
    while (pos <= host.size()) {
        size_t dot = host.find('.', pos);
        if (dot == std::string_view::npos)
            dot = host.size();
        size_t length = dot - pos;
        if (length == 0 || length > 63)
            return {};
        out += static_cast<char>(length);
        out.append(host.substr(pos, length));
        pos = dot + 1;
    }
    out += '\0';
    if (out.size() > 255)
        return {};
    PutU16(out, kTypeA);
    PutU16(out, kClassIn);
    return out;
}

std::string EncodeQuery(std::uint16_t id, const std::string& question)
{
    std::string out;
    PutU16(out, id);
    PutU16(out, 0x0100); // standard query, recursion desired
    PutU16(out, 1);      // one question
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, 0);
    return out + question;
}

// Moves pos past a (possibly compressed) name; false when it runs off the message.
bool SkipName(const std::string& msg, size_t& pos)
{
    while (pos < msg.size()) {
        auto length = static_cast<unsigned char>(msg[pos]);
        if (length == 0) {
            ++pos;
            return true;
        }
        if ((length & 0xc0) == 0xc0) {
            pos += 2;
            return pos <= msg.size();
        }
        if ((length & 0xc0) != 0)
            return false;
        pos += 1 + length;
    }
    return false;
}

bool QuestionMatches(const std::string& reply, const std::string& question)
{
    if (reply.size() < kHeaderSize + question.size())
        return false;
    for (size_t i = 0; i < question.size(); ++i) {
        if (LowerAscii(reply[kHeaderSize + i]) != LowerAscii(question[i]))
            return false;
    }
    return true;
}

// Whether reply answers exactly our query; the outcome and address are set when it does.
bool ReadReply(const std::string& reply, std::uint16_t id, const std::string& question,
               Outcome& outcome, std::uint32_t& address)
{
    if (reply.size() < kHeaderSize || GetU16(reply, 0) != id)
        return false;
    std::uint16_t flags = GetU16(reply, 2);
    if ((flags & 0x8000) == 0 || (flags & 0x7800) != 0 || GetU16(reply, 4) != 1)
        return false;
    if (!QuestionMatches(reply, question))
        return false;

    int rcode = flags & 0x000f;
    if (rcode == 3) { // no such name
        outcome = Outcome::NoAddress;
        return true;
    }
    if (rcode != 0) {
        outcome = Outcome::AskNext;
        return true;
    }
    outcome = Outcome::NoAddress;
    size_t pos = kHeaderSize + question.size();
    for (unsigned answers = GetU16(reply, 6); answers > 0; --answers) {
        if (!SkipName(reply, pos) || pos + 10 > reply.size())
            return true;
        std::uint16_t type = GetU16(reply, pos);
        std::uint16_t klass = GetU16(reply, pos + 2);
        std::uint16_t length = GetU16(reply, pos + 8);
        pos += 10;
        if (pos + length > reply.size())
            return true;
        if (type == kTypeA && klass == kClassIn && length == 4) {
            std::uint32_t a;
            reply.copy(reinterpret_cast<char*>(&a), 4, pos);
            address = a;
            outcome = Outcome::Address;
            return true;
        }
        pos += length;
    }
    return true;
}

// From the kernel: no per-thread generator state (a thread-local engine would weigh on every
// thread's stack), and an id that earlier queries do not predict.
std::uint16_t RandomId()
{
    std::uint16_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id))
        return id;
    return static_cast<std::uint16_t>(std::random_device{}());
}

Outcome AskServer(int fd, const DnsServerAddress& server, const std::string& question,
                  int timeoutMs, std::uint32_t& address)
{
    const std::uint16_t id = RandomId();
    const std::string query = EncodeQuery(id, question);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server.Address;
    to.sin_port = htons(server.Port);
    if (sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
        return Outcome::AskNext;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string reply(4096, '\0');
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
        Outcome outcome = Outcome::AskNext;
        if (ReadReply(reply.substr(0, static_cast<size_t>(n)), id, question, outcome, address))
            return outcome;
    }
}

} // namespace

std::uint32_t DnsQueryA(std::string_view host, const std::vector<DnsServerAddress>& servers,
                        int timeoutMs)
{
    const std::string question = EncodeQuestion(host);
    if (question.empty() || servers.empty())
        return 0;
    UniqueDescriptor socketOwner(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (!socketOwner)
        return 0;
    std::uint32_t address = 0;
    for (const DnsServerAddress& server : servers) {
        Outcome outcome = AskServer(fd, server, question, timeoutMs, address);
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

std::vector<DnsServerAddress> ParseDnsServerList(std::string_view servers)
{
    std::vector<DnsServerAddress> list;
    size_t pos = 0;
    while (pos < servers.size() && list.size() < kMaxServers) {
        size_t end = servers.find(';', pos);
        if (end == std::string_view::npos)
            end = servers.size();
        std::string piece(servers.substr(pos, end - pos));
        pos = end + 1;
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

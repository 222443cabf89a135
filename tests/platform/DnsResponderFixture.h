#pragma once
// A scripted DNS server on a loopback UDP port for tests of the DNS clients, and the builders of
// the raw records it answers with.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DnsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dnstest {

inline std::uint32_t Ip(const char* text);
// A UDP socket bound to address and port (0: a free one, written back; 0 when the bind failed).
inline int BoundUdpSocket(std::uint16_t& port, const char* address = "127.0.0.1");
inline std::string U16(unsigned v);
inline std::string U32(std::uint32_t v);
// A name in wire form, without compression.
inline std::string EncodeName(const std::string& name);
// Records owned by the question's name (the pointer to offset 12), or by owner.
inline std::string ARecord(const char* ip, std::uint32_t ttl = 60, const std::string& owner = "");
inline std::string CnameRecord(const std::string& target, std::uint32_t ttl = 60);
// An SOA record for the authority section of a negative answer.
inline std::string SoaRecord(std::uint32_t ttl, std::uint32_t minimum);
// The question name of a query.
inline std::string QueryName(const std::string& query);

struct ReplyPlan {
    int idDelta = 0;
    std::string questionName; // empty: repeat the query's question
    int rcode = 0;
    std::vector<std::string> answers;
    bool fromOtherPort = false;
    bool truncated = false;
    std::vector<std::string> authority;
};

// Builds a reply to query as the plan says.
inline std::string MakeReply(const std::string& query, const ReplyPlan& plan);

// A UDP server on a loopback address that answers every query with the replies its script
// gives. port 0 picks a free port.
class DnsResponder {
public:
    using Script = std::function<std::vector<ReplyPlan>(const std::string& query)>;

    explicit DnsResponder(Script script, const char* address = "127.0.0.1", std::uint16_t port = 0);
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    platform::DnsServerAddress Address() const { return {m_address, m_port}; }
    std::uint16_t Port() const { return m_port; }
    int Queries() const { return m_queries; }
    // The question names of the queries received so far, in order.
    std::vector<std::string> Names() const;

private:
    void Run();

    Script m_script;
    std::uint32_t m_address = 0;
    int m_fd = -1;
    int m_otherFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    mutable std::mutex m_namesLock;
    std::vector<std::string> m_names;
    std::thread m_thread;
};

inline int BoundUdpSocket(std::uint16_t& port, const char* addressText)
{
    const std::uint32_t address = Ip(addressText);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

inline std::uint32_t Ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

inline std::string U16(unsigned v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

inline std::string U32(std::uint32_t v) { return U16(v >> 16) + U16(v & 0xffff); }

inline std::string EncodeName(const std::string& name)
{
    std::string out;
    size_t pos = 0;
    while (pos < name.size()) {
        size_t dot = name.find('.', pos);
        if (dot == std::string::npos)
            dot = name.size();
        out += static_cast<char>(dot - pos);
        out += name.substr(pos, dot - pos);
        pos = dot + 1;
    }
    return out + '\0';
}

inline std::string ARecord(const char* ip, std::uint32_t ttl, const std::string& owner)
{
    std::uint32_t a = Ip(ip);
    return (owner.empty() ? std::string("\xc0\x0c") : EncodeName(owner)) + U16(1) + U16(1) +
           U32(ttl) + U16(4) + std::string(reinterpret_cast<const char*>(&a), 4);
}

inline std::string CnameRecord(const std::string& target, std::uint32_t ttl)
{
    const std::string name = EncodeName(target);
    return "\xc0\x0c" + U16(5) + U16(1) + U32(ttl) + U16(static_cast<unsigned>(name.size())) + name;
}

inline std::string SoaRecord(std::uint32_t ttl, std::uint32_t minimum)
{
    const std::string data = EncodeName("ns.test") + EncodeName("admin.test") + U32(1) + U32(3600) +
                             U32(600) + U32(86400) + U32(minimum);
    return EncodeName("test") + U16(6) + U16(1) + U32(ttl) +
           U16(static_cast<unsigned>(data.size())) + data;
}

inline std::string QueryName(const std::string& query)
{
    std::string name;
    for (std::size_t at = 12; at < query.size() && query[at] != 0;) {
        const auto length = static_cast<std::size_t>(static_cast<unsigned char>(query[at]));
        if (!name.empty())
            name += '.';
        name += query.substr(at + 1, length);
        at += 1 + length;
    }
    return name;
}

inline std::string MakeReply(const std::string& query, const ReplyPlan& plan)
{
    unsigned id =
        ((static_cast<unsigned char>(query[0]) << 8) | static_cast<unsigned char>(query[1])) +
        plan.idDelta;
    std::string question = query.substr(12);
    if (!plan.questionName.empty())
        question = EncodeName(plan.questionName) + U16(1) + U16(1);
    const unsigned flags = 0x8180 | (plan.truncated ? 0x0200 : 0) | plan.rcode;
    std::string reply = U16(id & 0xffff) + U16(flags) + U16(1) +
                        U16(static_cast<unsigned>(plan.answers.size())) +
                        U16(static_cast<unsigned>(plan.authority.size())) + U16(0) + question;
    for (const auto& a : plan.answers)
        reply += a;
    for (const auto& a : plan.authority)
        reply += a;
    return reply;
}

inline DnsResponder::DnsResponder(Script script, const char* address, std::uint16_t port)
    : m_script(std::move(script)), m_address(Ip(address)), m_port(port)
{
    const std::uint16_t wanted = port;
    m_fd = BoundUdpSocket(m_port, address);
    std::uint16_t otherPort = 0;
    m_otherFd = BoundUdpSocket(otherPort, address);
    // A server that could not take its port would leave its test waiting on nothing.
    EXPECT_TRUE(m_port != 0 && (wanted == 0 || m_port == wanted) && otherPort != 0)
        << "no port for the DNS server on " << address;
    m_thread = std::thread([this] { Run(); });
}

inline DnsResponder::~DnsResponder()
{
    m_stop = true;
    m_thread.join();
    close(m_fd);
    close(m_otherFd);
}

inline std::vector<std::string> DnsResponder::Names() const
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    return m_names;
}

inline void DnsResponder::Run()
{
    char buffer[1500];
    while (!m_stop) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n =
            recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 12)
            continue;
        std::string query(buffer, static_cast<size_t>(n));
        {
            std::lock_guard<std::mutex> guard(m_namesLock);
            m_names.push_back(QueryName(query));
        }
        ++m_queries;
        for (const ReplyPlan& plan : m_script(query)) {
            std::string reply = MakeReply(query, plan);
            sendto(plan.fromOtherPort ? m_otherFd : m_fd, reply.data(), reply.size(), 0,
                   reinterpret_cast<sockaddr*>(&from), length);
        }
    }
}

} // namespace dnstest

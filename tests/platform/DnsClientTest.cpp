#include "platform/DnsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

std::uint32_t Ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

int BoundUdpSocket(std::uint16_t& port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

std::string U16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

std::string EncodeName(const std::string& name)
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

std::string ARecord(const char* ip)
{
    std::uint32_t a = Ip(ip);
    return "\xc0\x0c" + U16(1) + U16(1) + std::string("\0\0\0\x3c", 4) + U16(4) +
           std::string(reinterpret_cast<const char*>(&a), 4);
}

struct ReplyPlan {
    int idDelta = 0;
    std::string questionName; // empty: repeat the query's question
    int rcode = 0;
    std::vector<std::string> answers;
    bool fromOtherPort = false;
};

// Builds a reply to query as the plan says.
std::string MakeReply(const std::string& query, const ReplyPlan& plan)
{
    unsigned id =
        ((static_cast<unsigned char>(query[0]) << 8) | static_cast<unsigned char>(query[1])) +
        plan.idDelta;
    std::string question = query.substr(12);
    if (!plan.questionName.empty())
        question = EncodeName(plan.questionName) + U16(1) + U16(1);
    std::string reply = U16(id & 0xffff) + U16(0x8180 | plan.rcode) + U16(1) +
                        U16(static_cast<unsigned>(plan.answers.size())) + U16(0) + U16(0) +
                        question;
    for (const auto& a : plan.answers)
        reply += a;
    return reply;
}

// A UDP server on loopback that answers every query with the replies its script gives.
class DnsResponder {
public:
    explicit DnsResponder(std::function<std::vector<ReplyPlan>(const std::string&)> script)
        : m_script(std::move(script))
    {
        m_fd = BoundUdpSocket(m_port);
        std::uint16_t otherPort = 0;
        m_otherFd = BoundUdpSocket(otherPort);
        m_thread = std::thread([this] { Run(); });
    }
    ~DnsResponder()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
        close(m_otherFd);
    }
    platform::DnsServerAddress Address() const { return {htonl(INADDR_LOOPBACK), m_port}; }
    int Queries() const { return m_queries; }

private:
    void Run()
    {
        char buffer[1500];
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                 &length);
            if (n <= 12)
                continue;
            ++m_queries;
            std::string query(buffer, static_cast<size_t>(n));
            for (const ReplyPlan& plan : m_script(query)) {
                std::string reply = MakeReply(query, plan);
                sendto(plan.fromOtherPort ? m_otherFd : m_fd, reply.data(), reply.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }

    std::function<std::vector<ReplyPlan>(const std::string&)> m_script;
    int m_fd = -1;
    int m_otherFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

struct ForgeryCase {
    const char* meaning;
    ReplyPlan forged; // sent first, answering 10.0.0.66; must be ignored
};

TEST(DnsClient, RejectsRepliesThatDoNotAnswerTheQuery)
{
    const ForgeryCase cases[] = {
        {"wrong transaction id", {1, "", 0, {ARecord("10.0.0.66")}, false}},
        {"other question", {0, "evil.test", 0, {ARecord("10.0.0.66")}, false}},
        {"other source port", {0, "", 0, {ARecord("10.0.0.66")}, true}},
    };
    for (const auto& c : cases) {
        DnsResponder responder([&](const std::string&) {
            ReplyPlan good;
            good.answers = {ARecord("10.0.0.7")};
            return std::vector<ReplyPlan>{c.forged, good};
        });
        EXPECT_EQ(platform::DnsQueryA("Host.Example", {responder.Address()}, 3000), Ip("10.0.0.7"))
            << c.meaning;
    }
}

TEST(DnsClient, FirstAddressRecordAfterOtherRecords)
{
    DnsResponder responder([](const std::string&) {
        ReplyPlan reply;
        std::string cname = "\xc0\x0c" + U16(5) + U16(1) + std::string("\0\0\0\x3c", 4);
        std::string target = EncodeName("cdn.example");
        cname += U16(static_cast<unsigned>(target.size())) + target;
        reply.answers = {cname, ARecord("10.0.0.8"), ARecord("10.0.0.9")};
        return std::vector<ReplyPlan>{reply};
    });
    EXPECT_EQ(platform::DnsQueryA("www.example", {responder.Address()}), Ip("10.0.0.8"));
}

TEST(DnsClient, SilentOrFailingServerPassesToTheNext)
{
    std::uint16_t deadPort = 0;
    int dead = BoundUdpSocket(deadPort); // receives, never answers
    DnsResponder failing([](const std::string&) {
        ReplyPlan reply;
        reply.rcode = 2; // server failure
        return std::vector<ReplyPlan>{reply};
    });
    DnsResponder good([](const std::string&) {
        ReplyPlan reply;
        reply.answers = {ARecord("10.0.0.10")};
        return std::vector<ReplyPlan>{reply};
    });
    platform::DnsServerAddress silent{htonl(INADDR_LOOPBACK), deadPort};
    EXPECT_EQ(platform::DnsQueryA("a.example", {silent, failing.Address(), good.Address()}, 300),
              Ip("10.0.0.10"));
    close(dead);
}

TEST(DnsClient, AnswerWithoutAddressEndsTheQuery)
{
    for (int rcode : {0, 3}) {
        DnsResponder first([&](const std::string&) {
            ReplyPlan reply;
            reply.rcode = rcode;
            return std::vector<ReplyPlan>{reply};
        });
        DnsResponder second([](const std::string&) {
            ReplyPlan reply;
            reply.answers = {ARecord("10.0.0.11")};
            return std::vector<ReplyPlan>{reply};
        });
        EXPECT_EQ(platform::DnsQueryA("a.example", {first.Address(), second.Address()}), 0u)
            << "rcode " << rcode;
        EXPECT_EQ(second.Queries(), 0);
    }
}

TEST(DnsClient, InvalidNamesAreNotSent)
{
    DnsResponder responder([](const std::string&) { return std::vector<ReplyPlan>{}; });
    for (const std::string& name : {std::string(), std::string("a..b"), std::string(64, 'x')})
        EXPECT_EQ(platform::DnsQueryA(name, {responder.Address()}, 100), 0u) << name;
    EXPECT_EQ(responder.Queries(), 0);
}

std::string TxtRecord(const std::string& text)
{
    return "\xc0\x0c" + U16(16) + U16(1) + std::string("\0\0\0\x3c", 4) +
           U16(static_cast<unsigned>(text.size() + 1)) + static_cast<char>(text.size()) + text;
}

TEST(DnsClient, TextQueryAsksTheServersInTurnAndTakesOnlyTheAnswer)
{
    DnsResponder failing([](const std::string&) {
        ReplyPlan reply;
        reply.rcode = 2;
        return std::vector<ReplyPlan>{reply};
    });
    DnsResponder good([](const std::string& query) {
        const bool asksTxt = query.size() > 4 && query.substr(query.size() - 4) == U16(16) + U16(1);
        ReplyPlan forged;
        forged.fromOtherPort = true;
        forged.answers = {TxtRecord("forged")};
        ReplyPlan reply;
        reply.answers = {TxtRecord(asksTxt ? "listed" : "not a TXT question")};
        return std::vector<ReplyPlan>{forged, reply};
    });
    std::string text;
    EXPECT_TRUE(platform::DnsQueryTxt("2.0.0.127.bl.test", {failing.Address(), good.Address()},
                                      text, 100, 300));
    EXPECT_EQ("listed", text);

    DnsResponder none([](const std::string&) {
        ReplyPlan reply;
        reply.rcode = 3;
        return std::vector<ReplyPlan>{reply};
    });
    EXPECT_FALSE(platform::DnsQueryTxt("x.bl.test", {none.Address()}, text, 100, 300));
    EXPECT_EQ("", text);
}

TEST(DnsClient, ResolverServersComeFromTheNameserverLines)
{
    char path[] = "/tmp/tarvixo-resolv-XXXXXX";
    const int fd = mkstemp(path);
    const std::string text = "# comment\nsearch lan\nnameserver 10.0.0.53\nnameserver ::1\n"
                             "nameserver   10.0.0.54 # second\noptions timeout:1\n";
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    const auto servers = platform::ReadResolverServers(path);
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ(Ip("10.0.0.53"), servers[0].Address);
    EXPECT_EQ(Ip("10.0.0.54"), servers[1].Address);
    EXPECT_EQ(53, servers[1].Port);
    unlink(path);
    const auto fallback = platform::ReadResolverServers("/nonexistent/resolv.conf");
    ASSERT_EQ(1u, fallback.size());
    EXPECT_EQ(Ip("127.0.0.1"), fallback[0].Address);
}

TEST(DnsClient, ServerListSkipsInvalidEntriesAndBroadcast)
{
    auto list = platform::ParseDnsServerList("10.0.0.1;nonsense;;255.255.255.255;10.0.0.2;");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Address, Ip("10.0.0.1"));
    EXPECT_EQ(list[1].Address, Ip("10.0.0.2"));
    EXPECT_EQ(list[1].Port, 53);
    EXPECT_EQ(ResolveWithDnsServers("a.example", "nonsense;255.255.255.255"), 0u);
}

} // namespace

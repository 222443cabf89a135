/*
 * Runs the DNS client against scripted responders on loopback and checks which reply it accepts
 * and which server it asks next. Each DnsResponder is given a function that turns a query into a
 * list of ReplyPlan entries, so a test can send a forged reply ahead of the real one. A server
 * that is silent or reports a failure passes the query on, while a valid reply without an address
 * ends it. The last tests cover where the server addresses come from: a resolver file or a list
 * separated by semicolons.
 */
#include "platform/DnsClient.h"

#include "DnsResponderFixture.h"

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

using dnstest::ARecord;
using dnstest::BoundUdpSocket;
using dnstest::DnsResponder;
using dnstest::EncodeName;
using dnstest::Ip;
using dnstest::ReplyPlan;
using dnstest::U16;

struct ForgeryCase {
    const char* meaning;
    ReplyPlan forged; // sent first, answering 10.0.0.66; must be ignored
};

TEST(DnsClient, RejectsRepliesThatDoNotAnswerTheQuery)
{
    // The rows fill ReplyPlan by position and each spoils one thing: the transaction id, the
    // question or the source port. A change in the order of its fields changes what these rows
    // test.
    const ForgeryCase cases[] = {
        {"wrong transaction id", {1, "", 0, {ARecord("10.0.0.66")}, false, false, {}}},
        {"other question", {0, "evil.test", 0, {ARecord("10.0.0.66")}, false, false, {}}},
        {"other source port", {0, "", 0, {ARecord("10.0.0.66")}, true, false, {}}},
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
        // The bytes C0 0C point to offset 12, where the question's name follows the header. Then
        // come type 5 (CNAME), class 1 and a TTL of 0x3C, or 60 seconds. The explicit length 4 is
        // needed because the literal begins with zero bytes.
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
    // The socket stays open until after the query. On a closed port the system could report an
    // error at once, and the timeout would not be tested.
    int dead = BoundUdpSocket(deadPort); // receives, never answers
    ASSERT_NE(0, deadPort);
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
    // Code 0 without records and code 3 (no such name) are both final answers, unlike code 2 in
    // the test above. The second server holds an address, so a result of 0 and no query there show
    // that it was left alone.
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
    // An empty name, an empty label and a label of 64 bytes, one more than the 63 DNS allows. The
    // query count shows that they are refused before anything is sent.
    for (const std::string& name : {std::string(), std::string("a..b"), std::string(64, 'x')})
        EXPECT_EQ(platform::DnsQueryA(name, {responder.Address()}, 100), 0u) << name;
    EXPECT_EQ(responder.Queries(), 0);
}

// The data of a TXT record is a length byte followed by the text, so the record's data length is
// one more than the text's: "listed" gives 7, then 6, then the six letters. One length byte limits
// the text to 255 bytes.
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
        // The question ends the query, so its last four bytes are the type and the class: 16 for
        // TXT and 1 for IN. A query of another type gets a text that fails the comparison below.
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
    // The variable still held "listed" from the query before, so this shows that a failed query
    // clears the text.
    EXPECT_EQ("", text);
}

TEST(DnsClient, ResolverServersComeFromTheNameserverLines)
{
    // mkstemp writes the final name over the X characters, so this must be a writable array.
    char path[] = "/tmp/tarvixo-resolv-XXXXXX";
    const int fd = mkstemp(path);
    // Two of the three nameserver lines count: the IPv6 address is skipped, and the last line must
    // be read despite its extra spaces and trailing comment.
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
    // With no file to read, the list is not empty but holds the local host as its one server.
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

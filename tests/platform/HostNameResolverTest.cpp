#include "platform/HostNameResolver.h"

#include <gtest/gtest.h>

#include "HostNameResolverFixture.h"

namespace {

using dnstest::ARecord;
using dnstest::CnameRecord;
using dnstest::QueryName;
using dnstest::ReplyPlan;
using dnstest::SoaRecord;

// A server that answers every name with address, kept for ttl seconds.
dnstest::DnsResponder::Script Answering(const char* address, std::uint32_t ttl = 0)
{
    return [=](const std::string&) {
        ReplyPlan reply;
        reply.answers = {ARecord(address, ttl)};
        return std::vector<ReplyPlan>{reply};
    };
}

dnstest::DnsResponder::Script NoSuchName()
{
    return [](const std::string&) {
        ReplyPlan reply;
        reply.rcode = 3;
        return std::vector<ReplyPlan>{reply};
    };
}

TEST(HostNameResolver, HostsFileComesFirstAndItsChangesArePickedUp)
{
    HostNameResolverFixture fixture;
    auto server = fixture.Server(Answering("10.0.0.50"));
    fixture.WriteHosts("# comment\n10.0.0.1 alpha Alias # first\n10.0.0.3 alpha\n"
                       "::1 ipv6only\n10.0.0.4\tbeta\n");
    EXPECT_EQ("10.0.0.1", fixture.Resolve("ALPHA"));
    EXPECT_EQ("10.0.0.1", fixture.Resolve("alias"));
    EXPECT_EQ("10.0.0.4", fixture.Resolve("beta"));
    EXPECT_EQ(0, server->Queries());
    EXPECT_EQ("10.0.0.50", fixture.Resolve("ipv6only"));

    fixture.WriteHosts("10.0.0.2 alpha\n");
    fixture.Advance(CHostNameResolver::FileCheckIntervalMs);
    EXPECT_EQ("10.0.0.2", fixture.Resolve("alpha"));
    EXPECT_EQ("10.0.0.50", fixture.Resolve("alias")); // gone from the file: asked of DNS
    EXPECT_TRUE(fixture.SystemCalls().empty());
}

TEST(HostNameResolver, ResolvConfChangesArePickedUpAndDropKeptAnswers)
{
    HostNameResolverFixture fixture;
    auto first = fixture.Server(Answering("10.0.1.1", 300), "127.0.0.1");
    auto second = fixture.Server(Answering("10.0.1.2", 300), "127.0.0.2");
    EXPECT_EQ("10.0.1.1", fixture.Resolve("www.example.test"));

    fixture.WriteResolvConf("nameserver 127.0.0.2\n");
    fixture.Advance(CHostNameResolver::FileCheckIntervalMs);
    EXPECT_EQ("10.0.1.2", fixture.Resolve("www.example.test"));
    EXPECT_EQ(1, first->Queries());
    EXPECT_EQ(1, second->Queries());
}

TEST(HostNameResolver, AnswersAreKeptForTheirTimeToLive)
{
    struct Case {
        const char* meaning;
        ReplyPlan reply;
        const char* result;
        std::int64_t keptMs; // 0: asked again every time
    };
    auto reply = [](int rcode, std::vector<std::string> answers,
                    std::vector<std::string> authority) {
        ReplyPlan plan;
        plan.rcode = rcode;
        plan.answers = std::move(answers);
        plan.authority = std::move(authority);
        return plan;
    };
    const Case cases[] = {
        {"address", reply(0, {ARecord("10.0.2.1", 30)}, {}), "10.0.2.1", 30000},
        {"the least TTL of the chain",
         reply(0, {CnameRecord("cdn.test", 10), ARecord("10.0.2.2", 30, "cdn.test")}, {}),
         "10.0.2.2", 10000},
        {"only records of the name and its alias count",
         reply(0, {ARecord("10.0.2.9", 30, "other.test"), ARecord("10.0.2.5", 30)}, {}), "10.0.2.5",
         30000},
        {"TTL 0 is not kept", reply(0, {ARecord("10.0.2.3", 0)}, {}), "10.0.2.3", 0},
        {"TTL capped at a day", reply(0, {ARecord("10.0.2.4", 864000)}, {}), "10.0.2.4", 86400000},
        {"no such name: SOA MINIMUM below its TTL", reply(3, {}, {SoaRecord(60, 20)}), "none",
         20000},
        {"no address: SOA TTL below its MINIMUM", reply(0, {}, {SoaRecord(5, 20)}), "none", 5000},
        {"negative TTL capped", reply(3, {}, {SoaRecord(86400, 86400)}), "none", 900000},
        {"no such name without SOA is not kept", reply(3, {}, {}), "none", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        HostNameResolverFixture fixture;
        auto server = fixture.Server([&](const std::string&) { return std::vector{c.reply}; });
        EXPECT_EQ(c.result, fixture.Resolve("www.example.test"));
        if (c.keptMs > 0) {
            fixture.Advance(c.keptMs - 1);
            EXPECT_EQ(c.result, fixture.Resolve("WWW.example.test."));
            EXPECT_EQ(1, server->Queries());
            fixture.Advance(1);
        }
        EXPECT_EQ(c.result, fixture.Resolve("www.example.test"));
        EXPECT_EQ(2, server->Queries());
    }
}

TEST(HostNameResolver, RepliesThatDoNotAnswerTheQueryAreIgnored)
{
    struct Case {
        const char* meaning;
        ReplyPlan forged; // sent before the real answer
    };
    auto forged = [](int idDelta, const char* question, bool otherPort) {
        ReplyPlan plan;
        plan.idDelta = idDelta;
        plan.questionName = question;
        plan.fromOtherPort = otherPort;
        plan.answers = {ARecord("10.0.0.66", 300)};
        return plan;
    };
    const Case cases[] = {
        {"wrong id", forged(1, "", false)},
        {"another question", forged(0, "evil.test", false)},
        {"from another port of the server's host", forged(0, "", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        HostNameResolverFixture fixture;
        auto server = fixture.Server([&](const std::string&) {
            ReplyPlan real;
            real.answers = {ARecord("10.0.0.7", 300)};
            return std::vector<ReplyPlan>{c.forged, real};
        });
        EXPECT_EQ("10.0.0.7", fixture.Resolve("Host.Example.test"));
        // The next question (another socket, since this one saw a stranger) is answered too.
        EXPECT_EQ("10.0.0.7", fixture.Resolve("other.example.test"));
    }
}

TEST(HostNameResolver, AFailingServerPassesTheQuestionToTheNext)
{
    HostNameResolverFixture fixture;
    fixture.WriteResolvConf("nameserver 127.0.0.1\nnameserver 127.0.0.2\n");
    auto failing = fixture.Server(
        [](const std::string&) {
            ReplyPlan reply;
            reply.rcode = 2;
            return std::vector<ReplyPlan>{reply};
        },
        "127.0.0.1");
    auto good = fixture.Server(Answering("10.0.3.1"), "127.0.0.2");
    EXPECT_EQ("10.0.3.1", fixture.Resolve("www.example.test"));
    EXPECT_EQ(1, failing->Queries());
}

TEST(HostNameResolver, SearchListOrderFollowsNdots)
{
    struct Case {
        const char* meaning;
        const char* resolvConf;
        const char* hostName;
        const char* name;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"no dot: the search list, then as given",
         "search a.test b.test\n",
         "host",
         "www",
         {"www.a.test", "www.b.test", "www"}},
        {"enough dots: as given first",
         "search a.test b.test\n",
         "host",
         "www.x",
         {"www.x", "www.x.a.test", "www.x.b.test"}},
        {"a trailing dot: only as given", "search a.test\n", "host", "www.", {"www"}},
        {"ndots 2", "search a.test\noptions ndots:2\n", "host", "www.x", {"www.x.a.test", "www.x"}},
        {"no-tld-query", "search a.test\noptions no-tld-query\n", "host", "www", {"www.a.test"}},
        {"the last of domain and search holds",
         "search a.test\ndomain lan.test\n",
         "host",
         "pc",
         {"pc.lan.test", "pc"}},
        {"the host name's domain without either",
         "",
         "host.home.test",
         "pc",
         {"pc.home.test", "pc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        HostNameResolverFixture fixture;
        fixture.SetHostName(c.hostName);
        fixture.WriteResolvConf(std::string("nameserver 127.0.0.1\n") + c.resolvConf);
        auto server = fixture.Server(NoSuchName());
        EXPECT_EQ("none", fixture.Resolve(c.name));
        EXPECT_EQ(c.asked, server->Names());
    }

    HostNameResolverFixture fixture;
    fixture.WriteResolvConf("nameserver 127.0.0.1\nsearch a.test b.test\n");
    auto server = fixture.Server([](const std::string& query) {
        ReplyPlan reply;
        if (QueryName(query) == "www.b.test")
            reply.answers = {ARecord("10.0.4.1")};
        else
            reply.rcode = 3;
        return std::vector<ReplyPlan>{reply};
    });
    EXPECT_EQ("10.0.4.1", fixture.Resolve("www"));
    EXPECT_EQ((std::vector<std::string>{"www.a.test", "www.b.test"}), server->Names());
}

TEST(HostNameResolver, WhatOnlyTheSystemResolverDoesGoesToIt)
{
    struct Case {
        const char* meaning;
        const char* nsswitch;
        const char* resolvConf;
        bool truncated;
    };
    const Case cases[] = {
        {"a truncated answer (asked again over TCP)", "hosts: files dns\n",
         "nameserver 127.0.0.1\n", true},
        {"another source in the switch", "hosts: files mdns4_minimal [NOTFOUND=return] dns\n",
         "nameserver 127.0.0.1\n", false},
        {"DNS before files", "hosts: dns files\n", "nameserver 127.0.0.1\n", false},
        {"no hosts line", "passwd: files\n", "nameserver 127.0.0.1\n", false},
        {"an IPv6 name server", "hosts: files dns\n", "nameserver ::1\n", false},
        {"rotating servers", "hosts: files dns\n", "nameserver 127.0.0.1\noptions rotate\n", false},
        {"queries over TCP", "hosts: files dns\n", "nameserver 127.0.0.1\noptions use-vc\n", false},
        {"a sort list", "hosts: files dns\n", "nameserver 127.0.0.1\nsortlist 10.0.0.0/8\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        HostNameResolverFixture fixture;
        fixture.WriteNsswitch(c.nsswitch);
        fixture.WriteResolvConf(c.resolvConf);
        fixture.WriteHosts("10.0.0.1 inhosts\n");
        auto server = fixture.Server([&](const std::string&) {
            ReplyPlan reply;
            reply.truncated = c.truncated;
            reply.answers = {ARecord("10.0.0.50", 300)};
            return std::vector<ReplyPlan>{reply};
        });
        EXPECT_EQ("10.9.9.9", fixture.Resolve("www.example.test"));
        EXPECT_EQ(std::vector<std::string>{"www.example.test"}, fixture.SystemCalls());
        EXPECT_EQ(c.truncated ? 1 : 0, server->Queries());
    }

    // Names outside host-name syntax go there too.
    const struct {
        const char* name;
        bool answeredHere;
    } names[] = {
        {"x-1.test", true},     {"Mixed_Case-9.Test.", true}, {"a\\.b.test", false},
        {"-lead.test", false},  {"trail-.test", false},       {"_lead.test", false},
        {"sp ace.test", false}, {"a..b.test", false},
    };
    for (const auto& row : names) {
        HostNameResolverFixture fixture;
        auto server = fixture.Server(Answering("10.0.0.50"));
        EXPECT_EQ(row.answeredHere ? "10.0.0.50" : "10.9.9.9", fixture.Resolve(row.name))
            << row.name;
        EXPECT_EQ(row.answeredHere ? 0u : 1u, fixture.SystemCalls().size()) << row.name;
    }
}

} // namespace

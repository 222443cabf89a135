/*
 * Drives a name resolver over real UDP on the loopback addresses, with its own hosts and
 * resolv.conf files and a clock that moves only when a test says so. A test writes the files,
 * starts one or two scripted servers and calls Lookup, which turns the result into a short text.
 * Lookup first asks for an answer at once; failing that, it registers a callback and runs the wait
 * and process loop until the callback has fired. The number of queries a server has seen shows
 * whether an answer came from the network or was already known.
 */
#include "platform/AsyncNameResolver.h"

#include <gtest/gtest.h>

#include "DnsResponderFixture.h"
#include "platform/NetAddress.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

using dnstest::ARecord;
using dnstest::QueryName;
using dnstest::ReplyPlan;
using dnstest::SoaRecord;

// A resolver over files of its own in a temporary folder, asking scripted servers on
// 127.0.0.1 and 127.0.0.2 at one free port; its clock is the test's.
class AsyncResolverFixture {
public:
    AsyncResolverFixture()
    {
        // mkdtemp replaces the X letters in place, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/tarvixo-async-resolver-XXXXXX";
        m_folder = mkdtemp(folder);
        for (int tries = 0; tries < 100; ++tries) {
            std::uint16_t port = 0;
            m_holders[0] = dnstest::BoundUdpSocket(port, "127.0.0.1");
            std::uint16_t same = port;
            m_holders[1] = dnstest::BoundUdpSocket(same, "127.0.0.2");
            m_port = port;
            if (same == port)
                break;
            close(m_holders[0]);
            close(m_holders[1]);
        }
        Write("hosts", "127.0.0.1 localhost\n");
        Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    }
    ~AsyncResolverFixture()
    {
        // The resolver's callbacks read this fixture and its files lie in the folder, so it goes
        // before both.
        m_resolver.reset();
        for (int fd : m_holders)
            if (fd >= 0)
                close(fd);
        std::filesystem::remove_all(m_folder);
    }

    void Write(const std::string& file, const std::string& text)
    {
        // Written under another name and then renamed over the old file, so a reader finds the
        // whole old text or the whole new one, never a half.
        std::ofstream(m_folder / (file + ".new")) << text;
        std::filesystem::rename(m_folder / (file + ".new"), m_folder / file);
    }
    // A server on 127.0.0.1 (index 0) or 127.0.0.2 (index 1) answering by name.
    std::unique_ptr<dnstest::DnsResponder> Server(dnstest::DnsResponder::Script script,
                                                  int index = 0)
    {
        // The held socket must be closed before the responder can bind the same address and port.
        // The -1 keeps the destructor from closing a number that may by then belong to another
        // descriptor.
        close(m_holders[index]);
        m_holders[index] = -1;
        return std::make_unique<dnstest::DnsResponder>(
            std::move(script), index == 0 ? "127.0.0.1" : "127.0.0.2", m_port);
    }
    CAsyncNameResolver& Resolver()
    {
        // Built at the first lookup, so a test can replace the default files before the resolver
        // exists.
        if (!m_resolver) {
            AsyncNameResolverSetup setup;
            setup.HostsPath = m_folder / "hosts";
            setup.ResolvConfPath = m_folder / "resolv.conf";
            setup.NameServerPort = m_port;
            setup.NowMs = [this] { return m_nowMs; };
            // Reads the member at each call, so SetOwnServer also works after the resolver is
            // built. The initial 0 matches neither server address.
            setup.IsOwnServer = [this](std::uint32_t address, std::uint16_t port) {
                return port == m_port && address == m_ownServer;
            };
            m_resolver = std::make_unique<CAsyncNameResolver>(std::move(setup));
        }
        return *m_resolver;
    }
    void SetOwnServer(const char* address) { m_ownServer = dnstest::Ip(address); }
    void Advance(std::int64_t ms) { m_nowMs += ms; }

    // "address", "no address", "no such name" or "failure"; now: answered at once.
    std::string Lookup(const std::string& name, bool* now = nullptr)
    {
        NameLookupResult result;
        // True means the result is already filled in. Otherwise Wait fills it, and "no end"
        // reports that no callback came in time, which is different from a lookup that ended in
        // failure.
        const bool atOnce = Resolver().ResolveNow(name, result);
        if (now)
            *now = atOnce;
        if (!atOnce && !Wait(name, result))
            return "no end";
        switch (result.Kind) {
        case NameLookup::Address: return platform::FormatIPv4(result.AddressNet);
        case NameLookup::NoAddress: return "no address";
        case NameLookup::NoSuchName: return "no such name";
        case NameLookup::Failure: return "failure";
        case NameLookup::Refused: return "refused";
        }
        return "?";
    }

private:
    // Each round collects the resolver's sockets, sleeps until one is ready or the time is up, and
    // lets Process handle them; the callback runs from inside the resolver and fills found. The 20
    // seconds are real time, not the test's clock, so a lookup that never ends cannot hang the
    // test.
    bool Wait(const std::string& name, NameLookupResult& result)
    {
        std::optional<NameLookupResult> found;
        Resolver().Resolve(name, [&](const NameLookupResult& r) { found = r; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!found && std::chrono::steady_clock::now() < deadline) {
            std::vector<SocketWaitEntry> entries;
            const int waitMs = Resolver().AddWaits(entries);
            // Sleeps at most 100 ms so the deadline is checked regularly: a wait of -1 or 500
            // becomes 100, one of 30 stays 30.
            SocketWaitAny(entries.data(), static_cast<int>(entries.size()),
                          waitMs < 0 || waitMs > 100 ? 100 : waitMs);
            Resolver().Process(entries, 0);
        }
        if (found)
            result = *found;
        return found.has_value();
    }

    std::filesystem::path m_folder;
    int m_holders[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::uint32_t m_ownServer = 0;
    std::int64_t m_nowMs = 1000000;
    std::unique_ptr<CAsyncNameResolver> m_resolver;
};

// The codes are those of DNS: 0 no error, 2 server failure, 3 no such name, 5 refused. Code 0 with
// no answer records means that the name exists but has no address.
ReplyPlan Rcode(int rcode, std::vector<std::string> authority = {})
{
    ReplyPlan plan;
    plan.rcode = rcode;
    plan.authority = std::move(authority);
    return plan;
}

// Answers each name as the table says, "no such name" for names it does not list, and
// nothing at all for names under silent.test.
dnstest::DnsResponder::Script ByName(std::map<std::string, ReplyPlan> plans)
{
    // Captures the table by value, because the script runs long after the caller's temporary map
    // is gone.
    return [plans](const std::string& query) {
        const std::string name = QueryName(query);
        if (name.ends_with("silent.test"))
            return std::vector<ReplyPlan>{};
        const auto found = plans.find(name);
        return std::vector<ReplyPlan>{found == plans.end() ? Rcode(3) : found->second};
    };
}

// The default TTL of 0 means the answer may not be kept, so a repeated lookup asks the server
// again.
ReplyPlan Address(const char* address, std::uint32_t ttl = 0)
{
    ReplyPlan plan;
    plan.answers = {ARecord(address, ttl)};
    return plan;
}

TEST(AsyncNameResolver, OutcomesOfTheServersAnswers)
{
    AsyncResolverFixture fixture;
    fixture.Write("resolv.conf", "nameserver 127.0.0.1\nsearch a.test b.test\n"
                                 "options timeout:1 attempts:1\n");
    // The name "host" has no dot, so the search list applies: host.a.test does not exist,
    // host.b.test exists without an address, and plain "host" does not exist. The one name that
    // exists decides, giving "no address". For "gone" all three are missing, so the result is "no
    // such name".
    auto server = fixture.Server(ByName({
        {"www.test", Address("10.0.0.5")},
        {"empty.test", Rcode(0)},
        {"missing.test", Rcode(3)},
        {"broken.test", Rcode(2)},
        {"refusing.test", Rcode(5)},
        {"host.a.test", Rcode(3)},
        {"host.b.test", Rcode(0)},
        {"host", Rcode(3)},
        {"gone.a.test", Rcode(3)},
        {"gone.b.test", Rcode(3)},
        {"gone", Rcode(3)},
    }));
    struct Row {
        const char* meaning;
        const char* name;
        const char* expected;
    } rows[] = {
        {"an address", "www.test", "10.0.0.5"},
        {"a name without an address", "empty.test", "no address"},
        {"no such name", "missing.test", "no such name"},
        {"a server failure", "broken.test", "failure"},
        {"a refusal", "refusing.test", "failure"},
        {"a silent server", "silent.test", "failure"},
        {"no address under one search domain, none such under the others", "host", "no address"},
        {"no such name under every search domain", "gone", "no such name"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, fixture.Lookup(row.name)) << row.meaning;
}

TEST(AsyncNameResolver, HostsFileAndKeptAnswersAreAnsweredAtOnce)
{
    AsyncResolverFixture fixture;
    fixture.Write("hosts", "10.0.0.1 alpha Alias\n10.0.0.3 alpha\n");
    auto server = fixture.Server(ByName({
        {"alpha", Address("10.0.0.50")},
        {"kept.test", Address("10.0.0.6", 300)},
        {"nxkept.test", Rcode(3, {SoaRecord(600, 60)})},
        {"fleeting.test", Address("10.0.0.7", 0)},
    }));
    bool now = false;
    EXPECT_EQ("10.0.0.1", fixture.Lookup("ALIAS", &now));
    EXPECT_TRUE(now);
    EXPECT_EQ("10.0.0.6", fixture.Lookup("kept.test", &now));
    EXPECT_FALSE(now);
    EXPECT_EQ("no such name", fixture.Lookup("nxkept.test"));
    EXPECT_EQ("10.0.0.7", fixture.Lookup("fleeting.test"));
    // Taken after each name was asked once. Of the three repeats below only fleeting.test may
    // reach the server, hence exactly one query more.
    const int asked = server->Queries();
    EXPECT_EQ("10.0.0.6", fixture.Lookup("kept.test", &now));
    EXPECT_TRUE(now);
    EXPECT_EQ("no such name", fixture.Lookup("nxkept.test", &now));
    EXPECT_TRUE(now);
    EXPECT_EQ("10.0.0.7", fixture.Lookup("fleeting.test", &now)); // TTL 0: asked again
    EXPECT_FALSE(now);
    EXPECT_EQ(asked + 1, server->Queries());

    // The negative answer's TTL is its SOA minimum (60 s).
    fixture.Advance(61 * 1000);
    EXPECT_EQ("no such name", fixture.Lookup("nxkept.test", &now));
    EXPECT_FALSE(now);
    EXPECT_EQ("failure", fixture.Lookup(std::string("kept.test\0x", 11), &now));
    EXPECT_TRUE(now);
}

TEST(AsyncNameResolver, ItsOwnServerIsNeverAsked)
{
    AsyncResolverFixture fixture;
    fixture.SetOwnServer("127.0.0.1");
    fixture.Write("resolv.conf", "nameserver 127.0.0.1\nnameserver 127.0.0.2\n"
                                 "options timeout:1 attempts:1\n");
    // Both servers know the name but give different addresses, so the result tells which of them
    // answered.
    auto own = fixture.Server(ByName({{"www.test", Address("10.0.0.1")}}), 0);
    auto other = fixture.Server(ByName({{"www.test", Address("10.0.0.2")}}), 1);
    EXPECT_EQ("10.0.0.2", fixture.Lookup("www.test"));
    EXPECT_EQ(0, own->Queries());

    // With no other server left, names outside the hosts file fail at once.
    fixture.Write("resolv.conf", "nameserver 127.0.0.1\n");
    // The resolver's time stands still by itself, so the test moves it on between rewriting the
    // file and the next lookup.
    fixture.Advance(2000);
    bool now = false;
    EXPECT_EQ("failure", fixture.Lookup("other.test", &now));
    EXPECT_TRUE(now);
    // Comes from the hosts file that the fixture's constructor wrote, which needs no server.
    EXPECT_EQ("127.0.0.1", fixture.Lookup("localhost", &now));
    EXPECT_EQ(0, own->Queries());
}

} // namespace

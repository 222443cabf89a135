#include "relay/RblCheck.h"

#include "platform/NetAddress.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Keeps the order of the input, so the expected lists can be written as text and a mismatch prints
// readable addresses.
std::vector<std::string> Dotted(const std::vector<std::uint32_t>& addresses)
{
    std::vector<std::string> texts;
    for (std::uint32_t a : addresses)
        texts.push_back(platform::FormatIPv4(a));
    return texts;
}

TEST(RblCheckTest, AddressesComeFromTheFirstBracketOfEachLine)
{
    using Lines = std::vector<std::string>;
    using Texts = std::vector<std::string>;
    struct Case {
        const char* meaning;
        // A line counts only if its first bracket holds an IPv4 address. In the short form the
        // last number fills the remaining bytes, so 203.113.5 reads as 203.113.0.5.
        Lines lines;
        Texts addresses;
    } cases[] = {
        {"one public address is kept",
         {"Received: from a (a [203.0.113.5]) by b"},
         {"203.0.113.5"}},
        {"a private address only", {"Received: from a ([10.1.2.3])"}, {}},
        {"of two the last is the receiving side's",
         {"Received: from x [203.0.113.5]", "Received: from y [198.51.100.7]"},
         {"203.0.113.5"}},
        {"the last is dropped before the private ones are skipped",
         {"Received: [192.168.1.1]", "Received: [203.0.113.5]"},
         {}},
        {"private ranges and their edges",
         {"[9.255.255.255]", "[10.0.0.1]", "[127.0.0.1]", "[172.15.255.255]", "[172.16.0.1]",
          "[172.31.255.255]", "[172.32.0.0]", "[192.168.0.1]", "[192.169.0.1]", "[1.1.1.1]"},
         {"9.255.255.255", "172.15.255.255", "172.32.0.0", "192.169.0.1"}},
        {"only the first bracket of a line", {"Received: [abc] [203.0.113.5]"}, {}},
        {"a line without an address is not counted when the last is dropped",
         {"Received: [abc]", "[1.2.3.4]"},
         {"1.2.3.4"}},
        {"']' before '['", {"Received: ] from [203.0.113.5]"}, {}},
        {"IPv6 is ignored", {"Received: [IPv6:2001:db8::1]"}, {}},
        {"an empty bracket", {"Received: []"}, {}},
        {"the short form stands for its address", {"Received: [203.113.5]"}, {"203.113.0.5"}},
        {"no brackets", {"Received: by localhost"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.addresses, Dotted(RblAddresses(c.lines))) << c.meaning;
}

TEST(RblCheckTest, ZoneListsAreSplitAtSemicolons)
{
    // Spaces around a name are trimmed, and the empty pieces from ";;" and from the closing ';'
    // are left out.
    EXPECT_EQ((std::vector<std::string>{"a.test", "b.test"}), SplitRblZones(" a.test ;;b.test;"));
    EXPECT_EQ(9u, SplitRblZones(DefaultRblZones).size());
}

// Zones as a block-list server answers them: name -> A address and TXT text.
class FakeResolver : public IRblResolver {
public:
    // The keys of both maps are full query names, reversed address included.
    std::map<std::string, std::string> Addresses;
    std::map<std::string, std::string> Texts;
    // Filled before the lookup, so questions without an answer are logged too.
    std::vector<std::string> Asked;

    bool LookupAddress(const std::string& name, std::uint32_t& addressNet) override
    {
        Asked.push_back("A " + name);
        auto found = Addresses.find(name);
        // A missing name and a text that is no IPv4 address both count as no answer.
        return found != Addresses.end() && ParseIPv4(found->second, addressNet);
    }
    bool LookupText(const std::string& name, std::string& text, std::size_t maxLength) override
    {
        Asked.push_back("TXT " + name);
        auto found = Texts.find(name);
        if (found == Texts.end())
            return false;
        // The fake keeps to the caller's limit, as the interface asks through maxLength.
        text = found->second.substr(0, maxLength);
        return true;
    }
};

TEST(RblCheckTest, AListingNeedsAnAnswerIn127_0_0AndAReason)
{
    const std::vector<std::string> zones = {"one.test", "two.test", "three.test"};
    const std::vector<std::string> lines = {"Received: from x ([203.0.113.5])"};
    struct Case {
        const char* meaning;
        std::map<std::string, std::string> addresses;
        std::map<std::string, std::string> texts;
        int listed;
        const char* result;
    } cases[] = {
        {"listed with a reason",
         {{"5.113.0.203.one.test", "127.0.0.2"}},
         {{"5.113.0.203.one.test", "spam source"}},
         1,
         "203.0.113.5 one.test: spam source"},
        {"an address without a reason: the next zone is asked",
         {{"5.113.0.203.one.test", "127.0.0.2"}, {"5.113.0.203.two.test", "127.0.0.4"}},
         {{"5.113.0.203.two.test", "listed"}},
         1,
         "203.0.113.5 two.test: listed"},
        {"an answer outside 127.0.0.x does not count",
         {{"5.113.0.203.one.test", "127.0.1.2"}},
         {{"5.113.0.203.one.test", "x"}},
         0,
         "OK"},
        {"a reason cannot break the header line",
         {{"5.113.0.203.three.test", "127.0.0.2"}},
         {{"5.113.0.203.three.test", "bad\r\nX-Injected: 1"}},
         1,
         "203.0.113.5 three.test: badX-Injected: 1"},
        {"nothing listed", {}, {}, 0, "OK"},
    };
    for (const Case& c : cases) {
        FakeResolver resolver;
        resolver.Addresses = c.addresses;
        resolver.Texts = c.texts;
        // A value that is never expected shows that the result is overwritten even when nothing is
        // listed.
        std::string result = "before";
        EXPECT_EQ(c.listed, CheckRblListing(lines, zones, resolver, result)) << c.meaning;
        EXPECT_EQ(c.result, result) << c.meaning;
    }
}

TEST(RblCheckTest, QueriesGoToEveryZoneForEachAddressInOrder)
{
    FakeResolver resolver;
    std::string result;
    // The third address is dropped as the last one, so two addresses times two zones make four
    // queries. No TXT query follows, since no zone gives an address.
    const std::vector<std::string> lines = {"[203.0.113.5]", "[198.51.100.7]", "[192.0.2.1]"};
    EXPECT_EQ(0, CheckRblListing(lines, {"a.test", "b.test"}, resolver, result));
    EXPECT_EQ((std::vector<std::string>{"A 5.113.0.203.a.test", "A 5.113.0.203.b.test",
                                        "A 7.100.51.198.a.test", "A 7.100.51.198.b.test"}),
              resolver.Asked);
}

TEST(RblCheckTest, ALongReasonIsBounded)
{
    FakeResolver resolver;
    resolver.Addresses["5.113.0.203.z.test"] = "127.0.0.2";
    resolver.Texts["5.113.0.203.z.test"] = std::string(100000, 'r');
    std::string result;
    EXPECT_EQ(1, CheckRblListing({"[203.0.113.5]"}, {"z.test"}, resolver, result));
    EXPECT_LE(result.size(), 4096u + 64u);
}

} // namespace

/*
 * Checks the choice of a local address, the building of Wake-on-LAN packets, lookups through given
 * name servers and the firewall calls. The tables work on host lists and texts passed in, so they
 * need no particular network. The live test runs the same functions on real interfaces, with its
 * expected values read through Env, and is skipped when its first variable is empty.
 */
#include "core/NetworkUtilities.h"

#include "platform/NetAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint32_t Ip(const char* text) { return platform::ParseDottedIPv4(text); }

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

TEST(NetworkUtilities, PickLocalAddressPrefersTheClassCRange)
{
    struct Row {
        const char* meaning;
        std::vector<std::uint32_t> host;
        std::string expected;
    } rows[] = {
        {"a 192.168 address wins over an earlier 10 address",
         {Ip("10.0.0.5"), Ip("192.168.1.7")},
         "192.168.1.7"},
        {"only a 10 address", {Ip("10.0.0.5")}, "10.0.0.5"},
        {"no address", {}, ""},
        {"lowest of the range", {Ip("191.255.255.255"), Ip("192.0.0.0")}, "192.0.0.0"},
        {"highest of the range", {Ip("224.0.0.1"), Ip("223.255.255.255")}, "223.255.255.255"},
        {"none in the range: the first", {Ip("172.16.0.1"), Ip("10.0.0.1")}, "172.16.0.1"},
        {"the first of several in the range", {Ip("200.1.1.1"), Ip("192.168.0.1")}, "200.1.1.1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, PickLocalAddressFrom(row.host)) << row.meaning;
}

TEST(NetworkUtilities, WakeOnLanPacketTable)
{
    // A text of exactly 17 characters gets a packet, whatever the width of its numbers:
    // "1:2:3:4:5:0000045" is ten characters plus seven. Numbers are hexadecimal and cut to their
    // low byte, so 100 gives 0x00, and after an unreadable one the remaining bytes stay 0.
    struct Row {
        const char* meaning;
        const char* text;
        std::vector<std::uint8_t> mac; // empty: no packet
    } rows[] = {
        {"upper-case digits", "00:11:22:33:44:AA", {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA}},
        {"lower-case digits", "0a:0b:0c:0d:0e:0f", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"short numbers padded by a long last one", "1:2:3:4:5:0000045", {1, 2, 3, 4, 5, 0x45}},
        {"only the low byte of a wide number",
         "100:1:22:33:44:55",
         {0x00, 1, 0x22, 0x33, 0x44, 0x55}},
        {"an unreadable number ends the reading", "11:22:zz:33:44:55", {0x11, 0x22, 0, 0, 0, 0}},
        {"16 characters", "0:11:22:33:44:55", {}},
        {"18 characters", "00:11:22:33:44:55:", {}},
    };
    for (const Row& row : rows) {
        const std::vector<std::uint8_t> packet = BuildWakeOnLanPacket(row.text);
        if (row.mac.empty()) {
            EXPECT_TRUE(packet.empty()) << row.meaning;
            // Sending is tried only with texts that yield no packet, so this table puts nothing on
            // the network.
            EXPECT_EQ(0, SendWakeOnLan(row.text)) << row.meaning;
            continue;
        }
        // 6 bytes of 0xFF, 16 copies of the 6-byte address and 6 zero bytes: 6 + 96 + 6 = 108. An
        // ASSERT, because the slices below rely on that size.
        ASSERT_EQ(108u, packet.size()) << row.meaning;
        EXPECT_EQ(std::vector<std::uint8_t>(6, 0xFF),
                  std::vector<std::uint8_t>(packet.begin(), packet.begin() + 6));
        // Copy i starts at byte 6 + 6 * i; the last one, i = 15, fills bytes 96 to 101, so the
        // zeros begin at 102.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(row.mac, std::vector<std::uint8_t>(packet.begin() + 6 + 6 * i,
                                                         packet.begin() + 12 + 6 * i))
                << row.meaning << " copy " << i;
        EXPECT_EQ(std::vector<std::uint8_t>(6, 0x00),
                  std::vector<std::uint8_t>(packet.begin() + 102, packet.end()));
    }
}

TEST(NetworkUtilities, NoServerMeansNoLookup)
{
    // Only an empty or unusable list, so nothing is sent from outside the test namespace.
    for (const char* servers : {"", ";10.0.0.1", "nonsense", "255.255.255.255"})
        EXPECT_EQ(0u, LookupAddressOnServers("host.example", servers)) << servers;
}

// Each call reports 0 whatever it is given, so callers must be ready for the rule not being set.
TEST(NetworkUtilities, FirewallRulesAreNotAvailable)
{
    EXPECT_EQ(0, SetFirewallApplication("", 1));
    EXPECT_EQ(0, SetFirewallApplicationProfile("/usr/bin/Tarvixo", 1, 1));
    EXPECT_EQ(0, SetFirewallPort(1, 8080, 1));
}

// Run inside a network namespace by tests/integration/test_network_utilities.py, with the
// environment describing what it made; elsewhere it is skipped.
TEST(NetworkUtilitiesLiveTest, OnRealInterfaces)
{
    if (Env("TARVIXO_LIVE_WOL_MAC").empty())
        GTEST_SKIP() << "run by tests/integration/test_network_utilities.py";
    EXPECT_EQ(1, IsLocalAddress(Ip(Env("TARVIXO_LIVE_LOCAL").c_str())));
    EXPECT_EQ(0, IsLocalAddress(Ip("127.0.0.1"))) << "loopback is not a host address";
    EXPECT_EQ(Env("TARVIXO_LIVE_PICKED"), PickLocalAddress());
    EXPECT_EQ(1, SendWakeOnLan(Env("TARVIXO_LIVE_WOL_MAC")));
    // Virtual links have no factory address; past the last card there is none either.
    EXPECT_EQ("", GetAdapterPermanentAddress(0));
    EXPECT_EQ("", GetAdapterPermanentAddress(99));
    EXPECT_EQ(
        Ip(Env("TARVIXO_LIVE_DNS_ANSWER").c_str()),
        LookupAddressOnServers(Env("TARVIXO_LIVE_DNS_NAME"), Env("TARVIXO_LIVE_DNS_SERVERS")));
    // The servers are the ones that answered just above, so the 0 here is due to the unknown name
    // and not to servers out of reach.
    EXPECT_EQ(0u, LookupAddressOnServers("nothere.upstream.test", Env("TARVIXO_LIVE_DNS_SERVERS")));
}

} // namespace

/*
 * Checks how CSettings splits the host's addresses into local ones and one Internet address, with
 * the host replaced by a fake. FakeSource turns a table row into the callbacks of a
 * LocalAddressSource, which must be installed before Load, because Load already works out a first
 * split from the host list and the route. A row then passes through Load, a Modify that plants the
 * earlier Internet address, and DetectLocalAddresses, and the published snapshot and the recorded
 * probes are compared. The live test at the end uses real interfaces and takes its expectations
 * from environment variables.
 */
#include "core/LocalAddresses.h"
#include "core/Settings.h"
#include "core/TempHome.h"
#include "platform/HostAddresses.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

std::uint32_t A(const char* dotted) { return platform::ParseDottedIPv4(dotted); }

std::vector<std::uint32_t> List(std::initializer_list<const char*> dotted)
{
    std::vector<std::uint32_t> out;
    for (const char* d : dotted)
        out.push_back(A(d));
    return out;
}

TEST(LocalAddressesTest, ParseLocalIPList)
{
    struct Case {
        const char* meaning;
        std::string text;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"empty", "", {}},
        {"empty pieces before, between and after", ";192.168.0.1;;10.0.0.2;",
         List({"192.168.0.1", "10.0.0.2"})},
        {"blanks around pieces", " ; 192.168.0.1 ;\t10.0.0.2 ", List({"192.168.0.1", "10.0.0.2"})},
        {"no address stays in as 255.255.255.255", "server;10.0.0.2",
         List({"255.255.255.255", "10.0.0.2"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        EXPECT_EQ(ParseLocalIPList(c.text), c.expected);
    }
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ";";
    const auto parsed = ParseLocalIPList(many);
    // An ASSERT, so that a shorter result ends the test before index 254 is read past its end.
    ASSERT_EQ(parsed.size(), 255u);
    EXPECT_EQ(parsed[254], A("10.0.0.254"));
}

// DetectLocalAddresses with an injected host: which addresses it has and which web sites
// answer through which local address.
struct DetectCase {
    const char* meaning;
    // Order counts: with detection off, the last address that is not configured becomes the
    // Internet one.
    std::vector<std::uint32_t> host;
    std::map<std::string, std::uint32_t> answering; // site -> local address of the connection
    const char* webSites;
    const char* localIP;
    int autoDetect; // the setting, used at Load for the configured list
    // The argument of DetectLocalAddresses, kept apart from autoDetect because the two may differ:
    // in the row without addresses Load runs with detection off and the call asks for it.
    int detect;
    // Planted after Load; 0 stands for none found before.
    std::uint32_t previousInternet;
    // 0 stands for no route outside.
    std::uint32_t route; // what the routing table uses towards the Internet
    std::vector<std::uint32_t> expectLocal;
    std::uint32_t expectInternet;
    // With detection on, 1 only if a site answered; with detection off the rows expect 1 although
    // nothing is probed.
    int expectFound;
    // In the order tried, up to and including the first site that answers: web3 is missing from
    // the first row because web2 answered.
    std::vector<std::string> expectProbed;
};

// Has to stand above kDetectCases: both are initialised at run time in the order of their
// definition, and the rows copy this list.
const std::vector<std::uint32_t> kTwoNetworks = List({"192.168.0.1", "203.0.113.5"});

// Formatted by hand: one case to a row or two, as a table reads.
// clang-format off
const DetectCase kDetectCases[] = {
    {"detect on: the answering address is the Internet one", kTwoNetworks,
     {{"web2", A("203.0.113.5")}}, "web1;web2;web3", "", 1, 1, 0, A("192.168.0.1"),
     List({"192.168.0.1"}), A("203.0.113.5"), 1, {"web1", "web2"}},
    {"no site answers, the last Internet address is still ours: it stays outside", kTwoNetworks,
     {}, "web1;web2", "", 1, 1, A("203.0.113.5"), A("192.168.0.1"), List({"192.168.0.1"}),
     A("203.0.113.5"), 0, {"web1", "web2"}},
    {"no site answers, none found before: the routed address is outside", kTwoNetworks, {},
     "web1", "", 1, 1, 0, A("203.0.113.5"), List({"192.168.0.1"}), A("203.0.113.5"), 0,
     {"web1"}},
    {"no site answers, the last Internet address has gone: the routed one", kTwoNetworks, {},
     "web1", "", 1, 1, A("1.2.3.4"), A("203.0.113.5"), List({"192.168.0.1"}),
     A("203.0.113.5"), 0, {"web1"}},
    {"no site answers and no route outside: every address local", kTwoNetworks, {},
     "web1;web2", "", 1, 1, A("1.2.3.4"), 0, List({"192.168.0.1", "203.0.113.5"}), 0, 0,
     {"web1", "web2"}},
    {"detect on, empty pieces of the site list skipped", kTwoNetworks, {}, " ; web1 ;;", "", 1,
     1, 0, 0, List({"192.168.0.1", "203.0.113.5"}), 0, 0, {"web1"}},
    {"detect off: the last host address not configured",
     List({"192.168.0.1", "10.0.0.2", "203.0.113.5"}), {}, "web1", "192.168.0.1", 0, 0, 0, 0,
     List({"192.168.0.1"}), A("203.0.113.5"), 1, {}},
    {"detect off, every address configured: Internet address kept",
     List({"192.168.0.1", "10.0.0.2"}), {}, "web1", "10.0.0.2;192.168.0.1", 0, 0,
     A("1.2.3.4"), 0, List({"10.0.0.2", "192.168.0.1"}), A("1.2.3.4"), 1, {}},
    {"single address, detect on: it is both", List({"192.168.0.1"}), {}, "web1", "", 1, 1, 0,
     A("192.168.0.1"), List({"192.168.0.1"}), A("192.168.0.1"), 0, {"web1"}},
    {"single address, detect off: it is both", List({"192.168.0.1"}), {}, "web1", "10.9.9.9", 0,
     0, 0, 0, List({"192.168.0.1"}), A("192.168.0.1"), 1, {}},
    {"no address: zeros", {}, {{"web1", A("192.168.0.1")}}, "web1", "10.9.9.9", 0, 1, A("1.2.3.4"),
     0, {}, 0, 1, {"web1"}},
};
// clang-format on

LocalAddressSource FakeSource(const DetectCase& c, std::vector<std::string>& probed)
{
    LocalAddressSource source;
    // The callbacks hold references to the case and to probed, not copies, so both must still
    // exist whenever the settings call them.
    source.ListHostAddresses = [&c] { return c.host; };
    source.ConnectToWebSite = [&c, &probed](const std::string& site, std::uint32_t& local) {
        // Recorded before the lookup, so that sites which do not answer are listed too.
        probed.push_back(site);
        const auto it = c.answering.find(site);
        local = it == c.answering.end() ? 0 : it->second;
        return it == c.answering.end() ? 0 : 1;
    };
    // The destination asked for is ignored: one route serves for all.
    source.RouteSourceAddress = [&c](std::uint32_t) { return c.route; };
    return source;
}

TEST(LocalAddressesTest, DetectLocalAddressesTable)
{
    for (const DetectCase& c : kDetectCases) {
        SCOPED_TRACE(c.meaning);
        TempHome home;
        home.Write("Tarvixo.ini", std::string("[system]\nLocalIP=") + c.localIP +
                                      "\nAutoDetect=" + std::to_string(c.autoDetect) +
                                      "\nWebSitesCheckInternet=" + c.webSites + "\n");
        CSettings settings;
        std::vector<std::string> probed;
        settings.SetLocalAddressSource(FakeSource(c, probed));
        ASSERT_EQ(settings.Load(), 1);
        settings.Modify([&](SettingsData& d) { d.InternetAddress = c.previousInternet; });

        settings.DetectLocalAddresses(c.detect);
        // Held to the end of the row, so that the pointer comparison below is made against a
        // version that still exists.
        const auto d = settings.Snapshot();
        EXPECT_EQ(d->LocalAddresses, c.expectLocal);
        EXPECT_EQ(d->InternetAddress, c.expectInternet);
        EXPECT_EQ(d->InternetFound, c.expectFound);
        EXPECT_EQ(probed, c.expectProbed);

        // The same host once more changes nothing, and no new version is published for the
        // readers that judge anew whatever a new version may have changed.
        EXPECT_FALSE(settings.DetectLocalAddresses(c.detect));
        EXPECT_EQ(settings.Snapshot().get(), d.get());
    }
}

TEST(LocalAddressesTest, BeforeTheFirstProbeTheRoutedAddressIsOutsideAndTheRestLocal)
{
    struct Case {
        const char* meaning;
        int autoDetect;
        std::uint32_t route;
        std::vector<std::uint32_t> expectLocal;
        std::uint32_t expectInternet;
    };
    const Case cases[] = {
        {"detection on: the Internet side is refused from the start", 1, A("203.0.113.5"),
         List({"192.168.0.1"}), A("203.0.113.5")},
        {"detection on, no route outside: every address local", 1, 0, kTwoNetworks, 0},
        {"detection off: the configured list alone", 0, A("203.0.113.5"), List({"192.168.0.1"}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        TempHome home;
        home.Write("Tarvixo.ini", "[system]\nLocalIP=192.168.0.1\nAutoDetect=" +
                                      std::to_string(c.autoDetect) + "\n");
        CSettings settings;
        std::vector<std::string> probed;
        // FakeSource reads only the host list, the answering sites and the route, so the other
        // fields are mere fillers.
        const DetectCase fake{"", kTwoNetworks, {}, "", "", 0, 0, 0, c.route, {}, 0, 0, {}};
        settings.SetLocalAddressSource(FakeSource(fake, probed));
        ASSERT_EQ(settings.Load(), 1);
        const auto d = settings.Snapshot();
        EXPECT_EQ(d->LocalAddresses, c.expectLocal);
        EXPECT_EQ(d->InternetAddress, c.expectInternet);
        EXPECT_TRUE(probed.empty()) << "loading must not wait for a web site";
    }
}

TEST(LocalAddressesTest, FindInternetAddressReportsTheFirstAnsweringSite)
{
    TempHome home;
    CSettings settings;
    LocalAddressSource source;
    source.ConnectToWebSite = [](const std::string& site, std::uint32_t& local) {
        local = site == "up" ? A("198.51.100.1") : 0;
        return site == "up" ? 1 : 0;
    };
    settings.SetLocalAddressSource(source);
    settings.Modify([](SettingsData& d) { d.WebSitesCheckInternet = "down;up"; });
    EXPECT_EQ(settings.FindInternetAddress(), 1);
    EXPECT_EQ(settings.Snapshot()->InternetAddress, A("198.51.100.1"));
    // The address found above is still stored at this point, so the 0 expected below shows that a
    // failed search clears it, whereas DetectLocalAddresses keeps an earlier address that the host
    // still has.
    settings.Modify([](SettingsData& d) { d.WebSitesCheckInternet = "down"; });
    EXPECT_EQ(settings.FindInternetAddress(), 0);
    EXPECT_EQ(settings.Snapshot()->InternetAddress, 0u);
}

// --- Real interfaces. The integration test sets up a network namespace and runs this with
// TARVIXO_LIVE_* describing what it made; elsewhere it is skipped.

std::string Env(const char* name)
{
    // An unset variable gives a null pointer, from which no std::string may be built; it reads as
    // empty here, which the live test takes as the sign to skip.
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Format(const std::vector<std::uint32_t>& list)
{
    std::string out;
    for (std::uint32_t a : list)
        out += (out.empty() ? "" : ",") + platform::FormatIPv4(a);
    return out;
}

// The count includes the descriptor that the iteration itself holds open on the directory. That
// one is there in both calls, so comparing two counts still works.
std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(LocalAddressesLiveTest, DetectionOnRealInterfaces)
{
    if (Env("TARVIXO_LIVE_DETECT").empty())
        GTEST_SKIP() << "run by tests/integration/test_local_addresses.py";
    EXPECT_EQ(Format(platform::ListHostIPv4Addresses()), Env("TARVIXO_LIVE_HOST"));

    TempHome home;
    const int detect = std::atoi(Env("TARVIXO_LIVE_DETECT").c_str());
    home.Write("Tarvixo.ini", "[system]\nAutoDetect=" + std::to_string(detect) +
                                  "\nLocalIP=" + Env("TARVIXO_LIVE_LOCALIP") +
                                  "\nWebSitesCheckInternet=" + Env("TARVIXO_LIVE_WEB_SITES") +
                                  "\n");
    CSettings settings;
    ASSERT_EQ(settings.Load(), 1);
    // Counted after Load, so that only descriptors left by the detection can make a difference.
    const std::size_t before = OpenDescriptors();
    settings.DetectLocalAddresses(detect);
    EXPECT_EQ(OpenDescriptors(), before) << "a probe left a socket open";
    const auto d = settings.Snapshot();
    EXPECT_EQ(Format(d->LocalAddresses), Env("TARVIXO_LIVE_EXPECT_LOCAL"));
    EXPECT_EQ(platform::FormatIPv4(d->InternetAddress), Env("TARVIXO_LIVE_EXPECT_INTERNET"));
    EXPECT_EQ(std::to_string(d->InternetFound), Env("TARVIXO_LIVE_EXPECT_FOUND"));
}

} // namespace

/*
 * Checks how HTTP names are translated between a public host and the internal server behind it.
 * ChooseEntry picks a table entry from the connection's port and the Host value. Set-Cookie and
 * Location values go from internal to public names, Referer values from public to internal. The
 * rewriters return the complete new header line with its CR LF, or an empty string when the line
 * is to stay as it is.
 */
#include "relay/MapHttpNames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// HostSource and PortIn are the public side of an entry, Host and PortOut the internal one.
PortMapEntry HttpEntry(const char* publicHost, int portIn, const char* internalHost, int portOut,
                       int changeHost)
{
    PortMapEntry e;
    e.Type = PORTMAP_HTTP;
    e.HostSource = publicHost;
    e.PortIn = portIn;
    e.Host = internalHost;
    e.PortOut = portOut;
    e.ChangeHost = changeHost;
    return e;
}

struct NameCase {
    const char* meaning;
    std::string value;
    std::string expected; // empty: the line stays
};

// The labels of the cookie's domain are counted, and as many are taken from the right of the
// public name: ".e.f" has two, so a.b.c gives b.c. With its leading dot, ".d.e.f" is longer than
// "d.e.f" and stays.
TEST(MapHttpNames, SetCookieDomainFollowsThePublicName)
{
    // Public a.b.c on 80, internal d.e.f:8080.
    const NameCase cases[] = {
        {"a tail of the internal host takes as many public labels", "id=1; domain=.e.f; path=/",
         "Set-Cookie: id=1; domain=b.c; path=/\r\n"},
        {"a domain longer than the internal host stays", "id=1; domain=.d.e.f; path=/", ""},
        {"the attribute is found in capitals", "id=1; DOMAIN=.e.f",
         "Set-Cookie: id=1; domain=b.c\r\n"},
        {"without the blank after the semicolon it is not found", "id=1;domain=.e.f", ""},
        {"no domain attribute", "id=1; path=/", ""},
        {"an empty domain stays", "id=1; domain=", ""},
        {"a domain that is no tail of the internal host stays", "id=1; domain=.x.f", ""},
        {"a domain without leading dot counts its own first label", "id=1; domain=e.f",
         "Set-Cookie: id=1; domain=b.c\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RewriteSetCookie(c.value, "a.b.c", "d.e.f:8080"), c.expected) << c.meaning;
}

TEST(MapHttpNames, SetCookieWithMoreLabelsThanThePublicNameGetsTheWholeName)
{
    // The domain has four labels and pub.org just two, so the public name is used whole, without
    // its port 8080.
    EXPECT_EQ(RewriteSetCookie("s=2; domain=.b.c.d.e; secure", "pub.org:8080", "a.b.c.d.e"),
              "Set-Cookie: s=2; domain=pub.org; secure\r\n");
}

TEST(MapHttpNames, LocationOfTheInternalServerBecomesPublic)
{
    const NameCase cases[] = {
        {"same host and port, any case", "HTTP://D.E.F:8080/login?x=1",
         "Location: http://a.b.c/login?x=1\r\n"},
        {"another host stays", "http://other/login", ""},
        {"a relative location stays", "/login", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RewriteLocation(c.value, "a.b.c", "d.e.f:8080"), c.expected) << c.meaning;
}

TEST(MapHttpNames, HostChoosesAmongTheHttpEntriesOfThePort)
{
    // Has the name and port of entry 1 but stands before it, so index 0 would come out if the type
    // were not checked.
    PortMapEntry tcp;
    tcp.Type = PORTMAP_TCP;
    tcp.HostSource = "www.one.test";
    tcp.PortIn = 80;
    const std::vector<PortMapEntry> table = {
        tcp,
        HttpEntry("www.one.test", 80, "10.0.0.1", 80, 1),
        HttpEntry("www.two.test", 80, "10.0.0.2", 80, 0),
        HttpEntry("www.two.test", 8080, "10.0.0.3", 80, 0),
    };
    struct {
        const char* meaning;
        int portIn;
        const char* host;
        // Index into the table, or -1 when no entry fits.
        int expected;
    } cases[] = {
        {"first HTTP entry by name, TCP entries never", 80, "www.one.test", 1},
        {"names compare without case", 80, "WWW.TWO.TEST", 2},
        {"the port of the connection decides between equal names", 8080, "www.two.test:8080", 3},
        {"a port-80 entry has no port in its name", 80, "www.one.test:80", -1},
        {"an unknown name", 80, "www.three.test", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseEntry(table, c.portIn, c.host), c.expected) << c.meaning;
}

TEST(MapHttpNames, RefererNamingAnEntryOfThePortIsRewrittenWhenThatEntryAsksForIt)
{
    const std::vector<PortMapEntry> table = {
        HttpEntry("www.one.test", 80, "inner-one", 8081, 1),
        HttpEntry("www.two.test", 80, "inner-two", 80, 0),
        HttpEntry("www.three.test", 81, "inner-three", 80, 1),
    };
    const NameCase cases[] = {
        {"an entry with ChangeHost", "http://www.one.test/a/b.html",
         "Referer: http://inner-one:8081/a/b.html\r\n"},
        {"an entry without ChangeHost stays", "http://www.two.test/x", ""},
        {"an entry of another port stays", "http://www.three.test:81/x", ""},
        {"a foreign site stays", "http://elsewhere.test/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RewriteReferer(table, 80, c.value), c.expected) << c.meaning;
}

} // namespace

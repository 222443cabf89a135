/*
 * Checks how the engine recognises its own listening endpoints, so that a client cannot be
 * connected back to the engine in a loop. The first test drives a COwnEndpoints directly, with a
 * made-up host whose address check counts its calls. The second goes through the process-wide
 * path: a COwnEndpointRegistration announces a real listener, and the client destination functions
 * must refuse it for as long as that object lives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ServiceTestFixture.h"
#include "core/ClientDestination.h"
#include "core/OwnEndpointRegistration.h"
#include "core/OwnEndpoints.h"
#include "platform/HostAddresses.h"

using namespace testpeers;

namespace {

constexpr auto Tcp = EndpointTransport::Tcp;
constexpr auto Udp = EndpointTransport::Udp;

} // namespace

TEST(OwnEndpointsTest, AnEndpointIsOneOfTheEnginesListenersByAnyAddressItReaches)
{
    const std::vector<std::uint32_t> host = {Address("10.0.0.5"), Address("192.168.1.1")};
    // Counts the calls of the address check, to show below when it is not needed.
    int hostLookups = 0;
    COwnEndpoints endpoints([&](std::uint32_t address) {
        ++hostLookups;
        return std::find(host.begin(), host.end(), address) != host.end();
    });
    endpoints.Add(Tcp, 0, 808);                  // every address
    endpoints.Add(Tcp, Address("10.0.0.5"), 88); // one address
    endpoints.Add(Udp, 0, 53);
    struct Row {
        const char* meaning;
        EndpointTransport transport;
        const char* address;
        int port;
        bool own;
    };
    const Row rows[] = {
        {"a host address, on a port listened on every address", Tcp, "192.168.1.1", 808, true},
        {"the address a listener is bound to", Tcp, "10.0.0.5", 88, true},
        {"another host address, on a port bound to one address", Tcp, "192.168.1.1", 88, false},
        {"a foreign address on the engine's port", Tcp, "10.9.9.9", 808, false},
        {"a host address on a port the engine does not listen on", Tcp, "192.168.1.1", 80, false},
        {"a datagram port is no stream endpoint", Tcp, "192.168.1.1", 53, false},
        {"a stream port is no datagram endpoint", Udp, "192.168.1.1", 808, false},
        {"the datagram service by a host address", Udp, "10.0.0.5", 53, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.own, endpoints.Contains(row.transport, Address(row.address), row.port))
            << row.meaning;

    // The rows above have used the host check, so the count starts again. Port 443 was never
    // added, and that alone must settle the answer.
    hostLookups = 0;
    endpoints.Contains(Tcp, Address("10.9.9.9"), 443);
    EXPECT_EQ(0, hostLookups) << "a port the engine does not listen on needs no address lookup";

    // Equal endpoints are counted, not merged. Port 808 was added at the start and again here, so
    // the first Remove leaves one holder and only the second ends it.
    endpoints.Add(Tcp, 0, 808); // a second listener on the same endpoint (a restart)
    endpoints.Remove(Tcp, 0, 808);
    EXPECT_TRUE(endpoints.Contains(Tcp, Address("192.168.1.1"), 808)) << "one holder is left";
    endpoints.Remove(Tcp, 0, 808);
    EXPECT_FALSE(endpoints.Contains(Tcp, Address("192.168.1.1"), 808)) << "closed for good";
}

TEST(OwnEndpointsTest, AClientNamingAListeningServiceOfThisHostIsRefusedAsALoop)
{
    // A real listener of the engine, registered as its services register theirs, reached by an
    // address that this host really has.
    const std::vector<std::uint32_t> host = platform::ListHostIPv4Addresses();
    if (host.empty())
        GTEST_SKIP() << "this host has no address besides loopback";
    SocketAddressV4 own;
    own.Address = host.front();
    const std::string ownText = own.Dotted();
    Listener listener("0.0.0.0");
    const int free = FreePort();
    // The port is already being listened on, yet it is not refused: only a registration makes an
    // endpoint the engine's own.
    EXPECT_FALSE(IsForbiddenClientEndpoint(own.Address, listener.port));
    {
        // Registered until the end of this block, which is why the block has braces of its own.
        const COwnEndpointRegistration registration(Tcp, 0, listener.port);
        struct Row {
            const char* meaning;
            std::string host;
            int port;
            bool forbidden;
        } rows[] = {
            {"this host's own address, the engine's port", ownText, listener.port, true},
            {"this host's loopback, any port", "127.0.0.1", free, true},
            {"this host's own address, another port", ownText, free, false},
            {"another host, the engine's port number", "192.0.2.1", listener.port, false},
        };
        for (const Row& row : rows) {
            std::uint32_t address = 0;
            // The plain check and the resolving one must agree on each row, or a destination
            // refused by one could pass by the other.
            EXPECT_EQ(row.forbidden, IsForbiddenClientDestination(row.host, row.port) != 0)
                << row.meaning;
            EXPECT_EQ(row.forbidden ? DESTINATION_FORBIDDEN : DESTINATION_RESOLVED,
                      ResolveClientDestination(row.host, row.port, address))
                << row.meaning;
        }
    }
    // The listener itself is still open here; the end of the registration object is what lifts the
    // refusal.
    EXPECT_FALSE(IsForbiddenClientEndpoint(own.Address, listener.port))
        << "a closed listener is no longer an endpoint";
}

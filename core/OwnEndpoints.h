#pragma once
// The engine's own listening endpoints (every listener of a service or a port map, as bound),
// so that no relay connects a client to the engine itself through one of this host's addresses:
// a chain of the proxy into itself hides where a request came from and multiplies its cost.
// Read once per client-named destination; the port is looked at first, so only a destination
// on one of the engine's ports costs a look at the host's addresses.
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <vector>

enum class EndpointTransport { Tcp, Udp };

class COwnEndpoints {
public:
    using HostAddressTest = std::function<bool(std::uint32_t addressNet)>;

    // isHostAddress: whether an address is this host's (for listeners on every address).
    explicit COwnEndpoints(HostAddressTest isHostAddress);

    // A listener bound to bindAddressNet (0: every address) and port opened or closed; the
    // same endpoint may be held more than once.
    void Add(EndpointTransport transport, std::uint32_t bindAddressNet, int port);
    void Remove(EndpointTransport transport, std::uint32_t bindAddressNet, int port);
    // Whether a connection to address:port would reach one of the endpoints.
    bool Contains(EndpointTransport transport, std::uint32_t addressNet, int port) const;

private:
    struct Endpoint {
        EndpointTransport Transport;
        std::uint32_t BindAddress;
        int Port;
        int Holders;
    };

    HostAddressTest m_isHostAddress;
    mutable std::shared_mutex m_lock;
    std::vector<Endpoint> m_endpoints;
};

// The process's endpoints, judged by the host's real addresses. Never destroyed.
extern COwnEndpoints& g_OwnEndpoints;

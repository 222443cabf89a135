/*
 * Gives a test a resolver whose files, name servers, clock and system fallback are all under its
 * control. The constructor writes default files and reserves one port on two loopback addresses;
 * Server turns a reservation into a running server, and Resolver builds the resolver on first use
 * with paths and callbacks into the fixture. The host name is handed over at that moment, so it
 * has to be set earlier.
 */
#include "HostNameResolverFixture.h"

#include "platform/NetAddress.h"

#include <unistd.h>

#include <fstream>

HostNameResolverFixture::HostNameResolverFixture()
{
    char folder[] = "/tmp/tarvixo-resolver-XXXXXX";
    // mkdtemp writes the final name over the X characters, hence a writable array.
    m_folder = mkdtemp(folder);
    // One port for every server of the test (the resolver asks all on the same port), free on
    // both server addresses.
    for (int tries = 0; tries < 100 && m_portHolders.size() < 2; ++tries) {
        for (auto& [address, fd] : m_portHolders)
            close(fd);
        m_portHolders.clear();
        m_port = 0;
        m_portHolders["127.0.0.1"] = dnstest::BoundUdpSocket(m_port, "127.0.0.1");
        std::uint16_t same = m_port;
        // BoundUdpSocket writes back the port it really got, 0 on failure, so a copy is passed and
        // compared; m_port keeps the first socket's port.
        const int second = dnstest::BoundUdpSocket(same, "127.0.0.2");
        if (same == m_port)
            m_portHolders["127.0.0.2"] = second;
        else
            close(second);
    }
    WriteHosts("127.0.0.1 localhost\n");
    WriteResolvConf("nameserver 127.0.0.1\n");
    WriteNsswitch("passwd: files\nhosts:          files dns\n");
}

HostNameResolverFixture::~HostNameResolverFixture()
{
    // The resolver goes first, as its callbacks use this object's clock, lock and call list.
    m_resolver.reset();
    for (auto& [address, fd] : m_portHolders)
        close(fd);
    std::filesystem::remove_all(m_folder);
}

std::unique_ptr<dnstest::DnsResponder>
HostNameResolverFixture::Server(dnstest::DnsResponder::Script script, const char* address)
{
    const auto holder = m_portHolders.find(address);
    if (holder != m_portHolders.end()) {
        // The reservation must be released before the server binds the same address and port. An
        // address without one goes straight to the bind.
        close(holder->second);
        m_portHolders.erase(holder);
    }
    return std::make_unique<dnstest::DnsResponder>(std::move(script), address, m_port);
}

void HostNameResolverFixture::Replace(const std::string& file, const std::string& text)
{
    const std::filesystem::path target = m_folder / file;
    const std::filesystem::path temporary = m_folder / (file + ".new");
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the rename puts it in place.
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, target);
}

CHostNameResolver& HostNameResolverFixture::Resolver()
{
    if (!m_resolver) {
        HostNameResolverSetup setup;
        setup.HostsPath = m_folder / "hosts";
        setup.ResolvConfPath = m_folder / "resolv.conf";
        setup.NsswitchPath = m_folder / "nsswitch.conf";
        setup.NameServerPort = m_port;
        setup.HostName = m_hostName;
        // The clock is atomic, so Advance may run on one thread while lookups read it on others.
        setup.NowMs = [this] { return m_nowMs.load(); };
        setup.SystemResolve = [this](const std::string& name, std::uint32_t& address) {
            std::lock_guard<std::mutex> guard(m_callsLock);
            m_systemCalls.push_back(name);
            // A fixed address that marks an answer as coming from the system's resolver.
            address = dnstest::Ip("10.9.9.9");
            return 1;
        };
        m_resolver = std::make_unique<CHostNameResolver>(std::move(setup));
    }
    return *m_resolver;
}

std::string HostNameResolverFixture::Resolve(const std::string& name)
{
    std::uint32_t address = 0;
    if (!Resolver().Resolve(name, address))
        return "none";
    return platform::FormatIPv4(address);
}

// Returns a copy made under the lock, which stays valid while further calls are recorded.
std::vector<std::string> HostNameResolverFixture::SystemCalls() const
{
    std::lock_guard<std::mutex> guard(m_callsLock);
    return m_systemCalls;
}

#pragma once
// A host-name resolver over files of its own in a temporary folder, asking scripted name
// servers on a free loopback port, with a clock the test moves.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostNameResolver.h"

#include "DnsResponderFixture.h"
#include "platform/NetAddress.h"

#include <unistd.h>

#include <fstream>

class HostNameResolverFixture {
public:
    HostNameResolverFixture();
    ~HostNameResolverFixture();

    // A name server on address at the port every server of this fixture shares.
    std::unique_ptr<dnstest::DnsResponder> Server(dnstest::DnsResponder::Script script,
                                                  const char* address = "127.0.0.1");
    // Replaces a file (by a rename, as editors and package tools do).
    void WriteHosts(const std::string& text) { Replace("hosts", text); }
    void WriteResolvConf(const std::string& text) { Replace("resolv.conf", text); }
    void WriteNsswitch(const std::string& text) { Replace("nsswitch.conf", text); }

    // The resolver, made on first use from the files as they are then.
    CHostNameResolver& Resolver();
    void SetHostName(const std::string& name) { m_hostName = name; }
    void Advance(std::int64_t ms) { m_nowMs += ms; }
    // The address text Resolve gives, or "none".
    std::string Resolve(const std::string& name);
    // The names handed to the system's resolver.
    std::vector<std::string> SystemCalls() const;

private:
    void Replace(const std::string& file, const std::string& text);

    std::filesystem::path m_folder;
    std::uint16_t m_port = 0;
    // Sockets that keep the shared port on each server address until a server takes it.
    std::map<std::string, int> m_portHolders;
    std::string m_hostName = "host";
    std::atomic<std::int64_t> m_nowMs{1000000};
    mutable std::mutex m_callsLock;
    std::vector<std::string> m_systemCalls;
    std::unique_ptr<CHostNameResolver> m_resolver;
};

inline HostNameResolverFixture::HostNameResolverFixture()
{
    char folder[] = "/tmp/tarvixo-resolver-XXXXXX";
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

inline HostNameResolverFixture::~HostNameResolverFixture()
{
    m_resolver.reset();
    for (auto& [address, fd] : m_portHolders)
        close(fd);
    std::filesystem::remove_all(m_folder);
}

inline std::unique_ptr<dnstest::DnsResponder>
HostNameResolverFixture::Server(dnstest::DnsResponder::Script script, const char* address)
{
    const auto holder = m_portHolders.find(address);
    if (holder != m_portHolders.end()) {
        close(holder->second);
        m_portHolders.erase(holder);
    }
    return std::make_unique<dnstest::DnsResponder>(std::move(script), address, m_port);
}

inline void HostNameResolverFixture::Replace(const std::string& file, const std::string& text)
{
    const std::filesystem::path target = m_folder / file;
    const std::filesystem::path temporary = m_folder / (file + ".new");
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, target);
}

inline CHostNameResolver& HostNameResolverFixture::Resolver()
{
    if (!m_resolver) {
        HostNameResolverSetup setup;
        setup.HostsPath = m_folder / "hosts";
        setup.ResolvConfPath = m_folder / "resolv.conf";
        setup.NsswitchPath = m_folder / "nsswitch.conf";
        setup.NameServerPort = m_port;
        setup.HostName = m_hostName;
        setup.NowMs = [this] { return m_nowMs.load(); };
        setup.SystemResolve = [this](const std::string& name, std::uint32_t& address) {
            std::lock_guard<std::mutex> guard(m_callsLock);
            m_systemCalls.push_back(name);
            address = dnstest::Ip("10.9.9.9");
            return 1;
        };
        m_resolver = std::make_unique<CHostNameResolver>(std::move(setup));
    }
    return *m_resolver;
}

inline std::string HostNameResolverFixture::Resolve(const std::string& name)
{
    std::uint32_t address = 0;
    if (!Resolver().Resolve(name, address))
        return "none";
    return platform::FormatIPv4(address);
}

inline std::vector<std::string> HostNameResolverFixture::SystemCalls() const
{
    std::lock_guard<std::mutex> guard(m_callsLock);
    return m_systemCalls;
}

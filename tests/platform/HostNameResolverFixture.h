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

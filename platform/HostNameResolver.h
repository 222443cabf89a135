#pragma once
// The host's name resolution for a name's first IPv4 address, done in-process the way the
// system's resolver does it when the name-service switch says "hosts: files dns": the hosts
// file first, then the DNS servers of resolv.conf with its search list and options. Unlike the
// system library it keeps what it read: the hosts file and resolv.conf stay in memory and are
// read again when they change, sockets to the name servers are kept, and DNS answers are kept
// for their TTL.
//
// Whatever this layer does not answer the way the system would (another switch order or
// source, an IPv6 or TCP-only name server, a truncated answer, resolver variables in the
// environment, a name with characters outside host names) it hands to the system's resolver.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DnsAnswerCache.h"
#include "platform/HostsTable.h"
#include "platform/NameServerExchange.h"
#include "platform/ResolverConfig.h"
#include "platform/WatchedFile.h"

struct HostNameResolverSetup {
    std::string HostsPath = "/etc/hosts";
    std::string ResolvConfPath = "/etc/resolv.conf";
    std::string NsswitchPath = "/etc/nsswitch.conf";
    std::uint16_t NameServerPort = 53;
    std::string HostName; // empty: the system's host name (for the default search domain)
    // A monotonic clock in milliseconds (cache expiry, file checks).
    std::function<std::int64_t()> NowMs;
    // The system's resolver: 1 and the first address, or 0.
    std::function<int(const std::string& name, std::uint32_t& addressNet)> SystemResolve;
    // Whether the environment holds variables that change the system resolver's work.
    bool EnvironmentOverrides = false;
};

class CHostNameResolver {
public:
    // The files are looked at again at most this often.
    static constexpr std::int64_t FileCheckIntervalMs = 1000;

    explicit CHostNameResolver(HostNameResolverSetup setup);

    // 1 and the first IPv4 address (network byte order) of name, or 0. Thread-safe.
    int Resolve(const std::string& name, std::uint32_t& addressNet);

private:
    // What the files said at their last reading, shared by the lookups that began under it.
    struct Configuration {
        CHostsTable Hosts;
        ResolverConfig Resolver;
        bool Handled = false; // this layer answers (else the system's resolver does)
    };
    enum class Outcome { Found, NotFound, ServerFailure, NoReply, UseSystem };

    std::shared_ptr<const Configuration> CurrentConfiguration();
    Outcome AskDns(const std::string& name, const ResolverConfig& config,
                   std::uint32_t& addressNet);
    Outcome SearchDns(const std::string& name, const ResolverConfig& config,
                      std::uint32_t& addressNet);

    HostNameResolverSetup m_setup;
    CDnsAnswerCache m_cache;
    CNameServerExchange m_exchange;

    std::mutex m_filesLock; // the watched files, the last check and the swap of m_configuration
    CWatchedFile m_hostsFile;
    CWatchedFile m_resolvConf;
    CWatchedFile m_nsswitch;
    std::atomic<std::int64_t> m_nextCheckMs{0};
    std::shared_ptr<const Configuration> m_configuration;
};

// The resolver of this process, set up for the system's files (created on first use).
CHostNameResolver& SystemHostNameResolver();

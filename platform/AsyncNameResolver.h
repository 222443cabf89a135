#pragma once
// Resolves names to their first IPv4 address without ever blocking its caller: the hosts file
// and the kept answers are looked at at once, and a name that needs the DNS servers of
// resolv.conf is asked by an asynchronous stub resolver whose sockets and timers the caller
// waits on in its own loop, so that any number of questions can wait on a server that never
// answers while other names are answered. One thread uses an instance.
//
// The search list, ndots, timeout, attempts and rotation of resolv.conf apply as the system's
// resolver applies them; the files are looked at again at most once a second and a change
// takes effect for the next question (questions already asked finish under the old servers).
// Servers that are this host's own DNS service (IsOwnServer) are never asked: a resolv.conf
// that names the service would otherwise make it ask itself in a loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DnsAnswerCache.h"
#include "platform/HostsTable.h"
#include "platform/NameLookup.h"
#include "platform/Socket.h"
#include "platform/WatchedFile.h"

struct AsyncNameResolverSetup {
    std::string HostsPath = "/etc/hosts";
    std::string ResolvConfPath = "/etc/resolv.conf";
    std::uint16_t NameServerPort = 53; // the port every server is asked on (tests use their own)
    // A monotonic clock in milliseconds (kept answers, file checks); empty: the steady clock.
    std::function<std::int64_t()> NowMs;
    // Whether an IPv4 server (address and port in network and host byte order) is the
    // caller's own DNS service; empty: none is.
    std::function<bool(std::uint32_t addressNet, std::uint16_t port)> IsOwnServer;
};

class CAsyncNameResolver {
public:
    using Done = std::function<void(const NameLookupResult&)>;

    explicit CAsyncNameResolver(AsyncNameResolverSetup setup);
    // Questions still open end without their Done being called.
    ~CAsyncNameResolver();
    CAsyncNameResolver(const CAsyncNameResolver&) = delete;
    CAsyncNameResolver& operator=(const CAsyncNameResolver&) = delete;

    // true with the answer when it needs no server: from the hosts file or the kept answers,
    // or a failure when no server may be asked (or the name cannot be asked). false: Resolve.
    bool ResolveNow(const std::string& name, NameLookupResult& result);
    // Asks the DNS servers; done is called once, from a later Process (or at once when the
    // question cannot be asked at all).
    void Resolve(const std::string& name, Done done);

    // Appends the descriptors to wait on and returns how long the wait may last at most (-1:
    // no limit from here).
    int AddWaits(std::vector<SocketWaitEntry>& entries);
    // After the wait: handles what the entries that AddWaits appended (from first on) report,
    // and the timers that have run out.
    void Process(const std::vector<SocketWaitEntry>& entries, std::size_t first);

    // Whether any server may be asked (else every question fails at once).
    bool HasServers();

private:
    struct Channel;
    struct Question;

    void Refresh();
    std::unique_ptr<Channel> MakeChannel();
    static void Answered(void* question, int status, int timeouts, unsigned char* reply,
                         int length);
    void Finish(Question& question, int status, const unsigned char* reply, int length);
    void DropIdleRetired();

    AsyncNameResolverSetup m_setup;
    CWatchedFile m_hostsFile;
    CWatchedFile m_resolvConf;
    std::int64_t m_nextCheckMs = 0;
    CHostsTable m_hosts;
    CDnsAnswerCache m_cache;
    std::unique_ptr<Channel> m_channel;
    std::vector<std::unique_ptr<Channel>> m_retired;    // old servers with questions still open
    std::vector<std::pair<Channel*, int>> m_waitOwners; // per entry appended by AddWaits
    bool m_closing = false;
};

#include "platform/HostNameResolver.h"

#include "platform/NetAddress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

std::string SystemHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool IsAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A name of letters, digits, '-' and '_' in labels that begin and end with a letter or digit:
// the names the system's DNS source takes without checks of its own, which other names (with
// escapes, spaces, labels that start with '-') are left to.
bool IsPlainHostName(std::string_view name)
{
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            const bool border = i == labelStart || i + 1 == name.size() || name[i + 1] == '.';
            if (!IsAlphanumeric(name[i]) && (border || (name[i] != '-' && name[i] != '_')))
                return false;
            continue;
        }
        if (i == labelStart || i - labelStart > 63)
            return false;
        labelStart = i + 1;
    }
    return true;
}

} // namespace

CHostNameResolver::CHostNameResolver(HostNameResolverSetup setup)
    : m_setup(std::move(setup)), m_exchange(m_setup.NameServerPort), m_hostsFile(m_setup.HostsPath),
      m_resolvConf(m_setup.ResolvConfPath), m_nsswitch(m_setup.NsswitchPath)
{
    if (!m_setup.NowMs)
        m_setup.NowMs = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        };
}

std::shared_ptr<const CHostNameResolver::Configuration> CHostNameResolver::CurrentConfiguration()
{
    const std::int64_t now = m_setup.NowMs();
    std::lock_guard<std::mutex> guard(m_filesLock);
    if (m_configuration && now < m_nextCheckMs.load(std::memory_order_relaxed))
        return m_configuration;
    m_nextCheckMs.store(now + FileCheckIntervalMs, std::memory_order_relaxed);
    const bool hostsChanged = m_hostsFile.Refresh();
    const bool resolverChanged = m_resolvConf.Refresh();
    const bool switchChanged = m_nsswitch.Refresh();
    if (m_configuration && !hostsChanged && !resolverChanged && !switchChanged)
        return m_configuration;

    auto next = std::make_shared<Configuration>();
    next->Hosts.Parse(m_hostsFile.Text());
    const std::string hostName = m_setup.HostName.empty() ? SystemHostName() : m_setup.HostName;
    next->Resolver = ParseResolverConfig(m_resolvConf.Text(), hostName);
    next->Handled = !m_setup.EnvironmentOverrides && next->Resolver.Supported &&
                    HostsLookupIsFilesThenDns(m_nsswitch.Text());
    // Other servers or another search list may answer otherwise: what the old ones said goes.
    if (resolverChanged)
        m_cache.Clear();
    m_configuration = std::move(next);
    return m_configuration;
}

int CHostNameResolver::Resolve(const std::string& name, std::uint32_t& addressNet)
{
    const std::shared_ptr<const Configuration> configuration = CurrentConfiguration();
    if (!configuration->Handled)
        return m_setup.SystemResolve ? m_setup.SystemResolve(name, addressNet) : 0;
    if (configuration->Hosts.Find(name, addressNet))
        return 1;
    if (!IsPlainHostName(name))
        return m_setup.SystemResolve ? m_setup.SystemResolve(name, addressNet) : 0;
    switch (SearchDns(name, configuration->Resolver, addressNet)) {
    case Outcome::Found: return 1;
    case Outcome::UseSystem:
        return m_setup.SystemResolve ? m_setup.SystemResolve(name, addressNet) : 0;
    default: return 0;
    }
}

// The order in which the system's resolver tries the name as given and with each search
// domain: a name with at least ndots dots (or a trailing dot) as given first, the search
// domains unless the name ends with a dot, and the name as given last when not tried yet.
CHostNameResolver::Outcome CHostNameResolver::SearchDns(const std::string& name,
                                                        const ResolverConfig& config,
                                                        std::uint32_t& addressNet)
{
    const bool trailingDot = !name.empty() && name.back() == '.';
    const std::string bare = trailingDot ? name.substr(0, name.size() - 1) : name;
    if (bare.empty())
        return Outcome::NotFound;
    const auto dots = std::count(bare.begin(), bare.end(), '.');

    Outcome last = Outcome::NotFound;
    bool triedAsGiven = false;
    if (dots >= config.Ndots || trailingDot) {
        last = AskDns(bare, config, addressNet);
        if (last == Outcome::Found || last == Outcome::UseSystem || trailingDot)
            return last;
        triedAsGiven = true;
    }
    bool searched = false;
    for (const std::string& domain : config.Search) {
        searched = true;
        last = AskDns(bare + "." + domain, config, addressNet);
        if (last == Outcome::Found || last == Outcome::UseSystem)
            return last;
        // A server that stayed silent ends the search list; "no such name" and a server
        // failure go on to the next domain.
        if (last == Outcome::NoReply)
            break;
    }
    if (!triedAsGiven && (dots > 0 || !searched || !config.NoTldQuery))
        last = AskDns(bare, config, addressNet);
    return last;
}

CHostNameResolver::Outcome CHostNameResolver::AskDns(const std::string& name,
                                                     const ResolverConfig& config,
                                                     std::uint32_t& addressNet)
{
    switch (m_cache.Find(name, m_setup.NowMs(), addressNet)) {
    case CDnsAnswerCache::Lookup::Address: return Outcome::Found;
    case CDnsAnswerCache::Lookup::NoAddress:
    case CDnsAnswerCache::Lookup::NoSuchName: return Outcome::NotFound;
    case CDnsAnswerCache::Lookup::Miss: break;
    }
    const NameServerAnswer reply = m_exchange.Ask(name, config);
    const DnsAddressAnswer& answer = reply.Answer;
    // The system's resolver asks again over TCP for the whole answer.
    if (answer.Truncated)
        return Outcome::UseSystem;
    switch (answer.Kind) {
    case DnsReplyKind::Address:
        m_cache.Store(name, answer, m_setup.NowMs());
        addressNet = answer.Addresses.front();
        return Outcome::Found;
    case DnsReplyKind::NoAddress:
        m_cache.Store(name, answer, m_setup.NowMs());
        return Outcome::NotFound;
    default: return reply.NoReply ? Outcome::NoReply : Outcome::ServerFailure;
    }
}

CHostNameResolver& SystemHostNameResolver()
{
    // Never destroyed: pool threads may still resolve while the process ends.
    static CHostNameResolver* const resolver = [] {
        HostNameResolverSetup setup;
        setup.SystemResolve = ResolveIPv4WithSystemLibrary;
        setup.EnvironmentOverrides =
            std::getenv("RES_OPTIONS") || std::getenv("LOCALDOMAIN") || std::getenv("HOSTALIASES");
        return new CHostNameResolver(std::move(setup));
    }();
    return *resolver;
}

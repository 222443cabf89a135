#include "platform/AsyncNameResolver.h"

#include "platform/DnsMessage.h"
#include "platform/ResolverConfig.h"

#include <ares.h>
#include <arpa/inet.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>

namespace {

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr std::int64_t kFileCheckIntervalMs = 1000;

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

std::int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The reply read as an answer to its own question (the stub resolver has already matched it
// to the one it asked): addresses, the TTL to keep it for, whether the name is missing.
DnsAddressAnswer ReadReply(const unsigned char* reply, int length)
{
    if (!reply || length < static_cast<int>(DNS_HEADER_SIZE))
        return {};
    const std::span<const std::uint8_t> message(reply, static_cast<std::size_t>(length));
    DnsQuestion question;
    question.Id = DnsGetU16(reply + DNS_OFFSET_ID);
    if (DnsExpandName(message, DNS_HEADER_SIZE, question.Name) < 0)
        return {};
    return DnsReadAddressAnswer(message, question);
}

} // namespace

struct CAsyncNameResolver::Channel {
    ares_channel Handle = nullptr;
    bool HasServers = false;
    std::size_t Open = 0; // questions asked on it and not yet answered

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    // Ends its open questions (their callbacks run with a destruction status).
    ~Channel()
    {
        if (Handle)
            ares_destroy(Handle);
    }
};

struct CAsyncNameResolver::Question {
    CAsyncNameResolver* Owner = nullptr;
    Channel* AskedOn = nullptr;
    std::string Name;
    Done OnDone;
};

CAsyncNameResolver::CAsyncNameResolver(AsyncNameResolverSetup setup)
    : m_setup(std::move(setup)), m_hostsFile(m_setup.HostsPath),
      m_resolvConf(m_setup.ResolvConfPath)
{
    if (!m_setup.NowMs)
        m_setup.NowMs = SteadyMs;
}

CAsyncNameResolver::~CAsyncNameResolver()
{
    m_closing = true;
    m_channel.reset();
    m_retired.clear();
}

void CAsyncNameResolver::Refresh()
{
    const std::int64_t now = m_setup.NowMs();
    if (m_channel && now < m_nextCheckMs)
        return;
    m_nextCheckMs = now + kFileCheckIntervalMs;
    if (m_hostsFile.Refresh())
        m_hosts.Parse(m_hostsFile.Text());
    if (!m_resolvConf.Refresh() && m_channel)
        return;
    // Other servers or another search list may answer otherwise: what the old ones said goes.
    m_cache.Clear();
    if (m_channel)
        m_retired.push_back(std::move(m_channel));
    m_channel = MakeChannel();
}

std::unique_ptr<CAsyncNameResolver::Channel> CAsyncNameResolver::MakeChannel()
{
    InitLibrary();
    auto channel = std::make_unique<Channel>();
    ares_options options{};
    // The hosts file is this class's own: the stub resolver asks the servers only.
    char lookups[] = "b";
    options.lookups = lookups;
    options.resolvconf_path = const_cast<char*>(m_setup.ResolvConfPath.c_str());
    // The waits of the system's resolver (its defaults where the file sets none), which the
    // stub resolver's own defaults would stretch to over a minute for a silent server.
    const ResolverConfig waits = ParseResolverConfig(m_resolvConf.Text(), {});
    options.timeout = waits.TimeoutSeconds * 1000;
    options.tries = waits.Attempts;
    int mask = ARES_OPT_LOOKUPS | ARES_OPT_RESOLVCONF | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    if (m_setup.NameServerPort != 53) {
        options.udp_port = m_setup.NameServerPort;
        options.tcp_port = m_setup.NameServerPort;
        mask |= ARES_OPT_UDP_PORT | ARES_OPT_TCP_PORT;
    }
    if (ares_init_options(&channel->Handle, &options, mask) != ARES_SUCCESS) {
        channel->Handle = nullptr;
        return channel;
    }

    ares_addr_port_node* listed = nullptr;
    if (ares_get_servers_ports(channel->Handle, &listed) != ARES_SUCCESS)
        return channel;
    std::vector<ares_addr_port_node> kept;
    bool dropped = false;
    for (const ares_addr_port_node* node = listed; node; node = node->next) {
        const auto port =
            static_cast<std::uint16_t>(node->udp_port ? node->udp_port : m_setup.NameServerPort);
        if (node->family == AF_INET && m_setup.IsOwnServer &&
            m_setup.IsOwnServer(node->addr.addr4.s_addr, port))
            dropped = true;
        else
            kept.push_back(*node);
    }
    ares_free_data(listed);
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i].next = i + 1 < kept.size() ? &kept[i + 1] : nullptr;
    if (dropped && ares_set_servers_ports(channel->Handle, kept.empty() ? nullptr : kept.data()) !=
                       ARES_SUCCESS)
        return channel;
    channel->HasServers = !kept.empty();
    return channel;
}

bool CAsyncNameResolver::HasServers()
{
    Refresh();
    return m_channel->Handle && m_channel->HasServers;
}

bool CAsyncNameResolver::ResolveNow(const std::string& name, NameLookupResult& result)
{
    Refresh();
    result = NameLookupResult{};
    // A name with a zero byte would reach the servers cut at that byte and be answered for
    // another name.
    if (name.find('\0') != std::string::npos)
        return true;
    std::uint32_t address = 0;
    if (m_hosts.Find(name, address)) {
        result = {NameLookup::Address, address};
        return true;
    }
    switch (m_cache.Find(name, m_setup.NowMs(), address)) {
    case CDnsAnswerCache::Lookup::Address: result = {NameLookup::Address, address}; return true;
    case CDnsAnswerCache::Lookup::NoAddress: result.Kind = NameLookup::NoAddress; return true;
    case CDnsAnswerCache::Lookup::NoSuchName: result.Kind = NameLookup::NoSuchName; return true;
    case CDnsAnswerCache::Lookup::Miss: break;
    }
    return !HasServers();
}

void CAsyncNameResolver::Resolve(const std::string& name, Done done)
{
    if (!HasServers() || name.find('\0') != std::string::npos) {
        done(NameLookupResult{});
        return;
    }
    auto* question = new Question{this, m_channel.get(), name, std::move(done)};
    ++m_channel->Open;
    // The callback may run before this returns (a name that cannot be asked).
    ares_search(m_channel->Handle, name.c_str(), kClassIn, kTypeA, &Answered, question);
}

void CAsyncNameResolver::Answered(void* argument, int status, int, unsigned char* reply, int length)
{
    const std::unique_ptr<Question> question(static_cast<Question*>(argument));
    CAsyncNameResolver& self = *question->Owner;
    --question->AskedOn->Open;
    if (!self.m_closing)
        self.Finish(*question, status, reply, length);
}

void CAsyncNameResolver::Finish(Question& question, int status, const unsigned char* reply,
                                int length)
{
    DnsAddressAnswer answer = ReadReply(reply, length);
    NameLookupResult result;
    switch (status) {
    case ARES_SUCCESS:
        if (answer.Kind == DnsReplyKind::Address)
            result = {NameLookup::Address, answer.Addresses.front()};
        else
            result.Kind = NameLookup::NoAddress;
        break;
    // Over a search list: no address under any of the names tried, one of them existing.
    case ARES_ENODATA: result.Kind = NameLookup::NoAddress; break;
    case ARES_ENOTFOUND: result.Kind = NameLookup::NoSuchName; break;
    default: break; // no answer in time, the servers failed or refused, the name unaskable
    }
    // Kept under the question's name with the outcome of its whole search.
    if (question.AskedOn == m_channel.get() && result.Kind != NameLookup::Failure &&
        (answer.Kind == DnsReplyKind::Address) == (result.Kind == NameLookup::Address)) {
        answer.NameMissing = result.Kind == NameLookup::NoSuchName;
        m_cache.Store(question.Name, answer, m_setup.NowMs());
    }
    question.OnDone(result);
}

int CAsyncNameResolver::AddWaits(std::vector<SocketWaitEntry>& entries)
{
    m_waitOwners.clear();
    int timeoutMs = -1;
    auto add = [&](Channel& channel) {
        if (!channel.Handle)
            return;
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel.Handle, sockets, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool read = ARES_GETSOCK_READABLE(bits, i);
            const bool write = ARES_GETSOCK_WRITABLE(bits, i);
            if (!read && !write)
                continue;
            SocketWaitEntry entry;
            entry.Handle = sockets[i];
            entry.WantRead = read;
            entry.WantWrite = write;
            entries.push_back(entry);
            m_waitOwners.emplace_back(&channel, sockets[i]);
        }
        timeval left{};
        if (const timeval* next = ares_timeout(channel.Handle, nullptr, &left)) {
            const auto ms = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
    };
    if (m_channel)
        add(*m_channel);
    for (const auto& channel : m_retired)
        add(*channel);
    return timeoutMs;
}

void CAsyncNameResolver::Process(const std::vector<SocketWaitEntry>& entries, std::size_t first)
{
    for (std::size_t i = 0; i < m_waitOwners.size() && first + i < entries.size(); ++i) {
        const SocketWaitEntry& entry = entries[first + i];
        if (!entry.Readable && !entry.Writable)
            continue;
        const auto& [channel, socket] = m_waitOwners[i];
        ares_process_fd(channel->Handle, entry.Readable ? socket : ARES_SOCKET_BAD,
                        entry.Writable ? socket : ARES_SOCKET_BAD);
    }
    m_waitOwners.clear();
    // The timers: questions whose wait ran out go to the next server or fail.
    if (m_channel && m_channel->Handle)
        ares_process_fd(m_channel->Handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    for (const auto& channel : m_retired)
        if (channel->Handle)
            ares_process_fd(channel->Handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    DropIdleRetired();
}

void CAsyncNameResolver::DropIdleRetired()
{
    std::erase_if(m_retired,
                  [](const std::unique_ptr<Channel>& channel) { return channel->Open == 0; });
}

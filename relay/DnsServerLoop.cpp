#include "relay/DnsServerLoop.h"

#include "platform/Datagram.h"
#include "relay/DnsAnswer.h"

#include <algorithm>

namespace {

constexpr std::size_t kPacketSize = 4096;
// Datagrams read in one go before the resolver's sockets and timers are looked at again.
constexpr int kQueriesPerRound = 64;
// The longest wait without a look at the running flag.
constexpr int kLongestWaitMs = 1000;

} // namespace

struct CDnsServerLoop::Waiter {
    std::vector<std::uint8_t> Query; // the query up to the end of its question
    DnsAnswerContext Context;
    SocketAddressV4 Client;
    std::uint32_t ArrivalNet = 0;
};

CDnsServerLoop::CDnsServerLoop(SOCKET socket, AsyncNameResolverSetup resolverSetup,
                               std::function<bool(std::uint32_t arrivalNet)> mayAnswer,
                               Limits limits)
    : m_socket(socket), m_resolver(std::move(resolverSetup)), m_mayAnswer(std::move(mayAnswer)),
      m_limits(limits), m_packet(kPacketSize), m_reply(kPacketSize)
{
}

void CDnsServerLoop::Run(int stopHandle, const std::function<bool()>& keepRunning)
{
    std::vector<SocketWaitEntry> entries;
    constexpr std::size_t kOwnEntries = 2;
    while (keepRunning()) {
        entries.assign(kOwnEntries, SocketWaitEntry{});
        entries[0].Handle = m_socket;
        entries[0].WantRead = true;
        entries[1].Handle = stopHandle;
        entries[1].WantRead = true;
        int waitMs = m_resolver.AddWaits(entries);
        if (waitMs < 0 || waitMs > kLongestWaitMs)
            waitMs = kLongestWaitMs;
        if (SocketWaitAny(entries.data(), static_cast<int>(entries.size()), waitMs) < 0)
            return;
        // The resolver first: a query below may replace its servers, and with them the sockets
        // that these entries name.
        m_resolver.Process(entries, kOwnEntries);
        if (entries[1].Readable)
            return;
        if (entries[0].Readable)
            ReceiveQueries();
    }
}

void CDnsServerLoop::ReceiveQueries()
{
    for (int i = 0; i < kQueriesPerRound; ++i) {
        std::size_t length = 0;
        SocketAddressV4 client;
        std::uint32_t arrivalNet = 0;
        const DatagramReceive received = SocketReceiveDatagram(
            m_socket, m_packet.data(), m_packet.size(), length, client, &arrivalNet);
        if (received == DatagramReceive::Failed)
            return;
        if (received == DatagramReceive::Received && length > 0 && m_mayAnswer(arrivalNet))
            HandleQuery(length, client, arrivalNet);
    }
}

void CDnsServerLoop::HandleQuery(std::size_t length, const SocketAddressV4& client,
                                 std::uint32_t arrivalNet)
{
    DnsAnswerContext context;
    const int read = DnsReadQuery(context, m_packet.data(), length, m_packet.size());
    if (read != DNS_QUESTION_TO_RESOLVE) {
        SendReply(m_packet.data(), read, client, arrivalNet);
        return;
    }
    const auto answerNow = [&](const NameLookupResult& found) {
        SendReply(m_packet.data(),
                  DnsAnswerQuestion(context, m_packet.data(), m_packet.size(), found), client,
                  arrivalNet);
    };
    NameLookupResult found;
    if (m_resolver.ResolveNow(context.QuestionName, found)) {
        answerNow(found);
        return;
    }
    std::size_t& clientWaiting = m_waitingPerClient[client.Address];
    if (clientWaiting >= m_limits.PerClient || m_waiting >= m_limits.InFlight) {
        if (clientWaiting == 0)
            m_waitingPerClient.erase(client.Address);
        answerNow(NameLookupResult{NameLookup::Refused, 0});
        return;
    }
    ++clientWaiting;
    ++m_waiting;
    auto waiter = std::make_shared<Waiter>();
    waiter->Query.assign(m_packet.begin(),
                         m_packet.begin() + static_cast<std::ptrdiff_t>(context.QuestionEnd));
    waiter->Context = std::move(context);
    waiter->Client = client;
    waiter->ArrivalNet = arrivalNet;
    const std::string name = waiter->Context.QuestionName;
    m_resolver.Resolve(name,
                       [this, waiter](const NameLookupResult& result) { Answer(*waiter, result); });
}

void CDnsServerLoop::Answer(Waiter& waiter, const NameLookupResult& found)
{
    const auto counted = m_waitingPerClient.find(waiter.Client.Address);
    if (counted != m_waitingPerClient.end() && --counted->second == 0)
        m_waitingPerClient.erase(counted);
    --m_waiting;
    std::copy(waiter.Query.begin(), waiter.Query.end(), m_reply.begin());
    SendReply(m_reply.data(),
              DnsAnswerQuestion(waiter.Context, m_reply.data(), m_reply.size(), found),
              waiter.Client, waiter.ArrivalNet);
}

// The reply leaves from the address the query was sent to: a client that asked one of several
// host addresses drops a reply from another. A query sent to a broadcast address (no source
// address) is answered from the address the system picks.
void CDnsServerLoop::SendReply(const std::uint8_t* reply, int length, const SocketAddressV4& client,
                               std::uint32_t arrivalNet)
{
    if (length <= 0)
        return;
    const auto size = static_cast<std::size_t>(length);
    if (arrivalNet == 0 || SocketSendDatagramFrom(m_socket, reply, size, client, arrivalNet) < 0)
        SocketSendTo(m_socket, reply, size, client);
}

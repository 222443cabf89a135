/*
 * Resolves a name to an IPv4 address by sending one UDP query to the configured servers in turn
 * until one gives a usable answer. Ask borrows a socket from the free list, runs the rounds of
 * attempts through AskServer, and hands the socket back on each path after taking it. The mutex
 * guards only the free list; a borrowed socket belongs to one thread, so its ids, buffer and
 * counters need no lock.
 */
#include "platform/NameServerExchange.h"

#include "platform/BriefSpinPermit.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <bitset>
#include <chrono>
#include <random>
#include <span>

namespace {

constexpr std::size_t kMaxReply = 4096;
// How long a question looks for its answer before the thread sleeps: a server on this host or
// the LAN answers within it, and a server that takes longer costs the thread this much CPU.
constexpr int kAnswerSpinUs = 50;
// Kept sockets beyond this many (after a burst of parallel questions) are closed.
constexpr std::size_t kMaxFreeSockets = 32;

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A zero timeval would mean waiting without limit, so timeoutMs must be positive. 2500 becomes 2 s
// and 500000 us.
bool SetReceiveTimeout(int fd, int timeoutMs)
{
    timeval wait{};
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

// The wait for a reply in the given attempt, as the system resolver times it: the configured
// timeout doubled at each attempt, shared among the servers after the first, at least 1 s.
int WaitMs(const ResolverConfig& config, int attempt)
{
    // With a 5 s timeout and three servers, the attempts wait 5, 3 and 6 s per server: 5, then 10
    // / 3 and 20 / 3 rounded down. The division is reached only from the loop over the servers, so
    // their number is not zero.
    int seconds = config.TimeoutSeconds << attempt;
    if (attempt > 0)
        seconds /= static_cast<int>(config.Servers.size());
    return std::max(seconds, 1) * 1000;
}

} // namespace

CNameServerExchange::KeptSocket CNameServerExchange::TakeSocket()
{
    {
        // The lock is released before a new socket is made, so the system calls below do not hold
        // up other threads.
        std::lock_guard<std::mutex> guard(m_freeLock);
        if (!m_free.empty()) {
            KeptSocket socket = std::move(m_free.back());
            m_free.pop_back();
            return socket;
        }
    }
    KeptSocket socket;
    // A failed socket call leaves the descriptor empty, which Ask checks before using the rest.
    socket.Descriptor.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    socket.Reply.resize(kMaxReply);
    // The ids of all the socket's questions at once: one call to the kernel per socket.
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(socket.Ids.data()),
                                  sizeof socket.Ids);
    // Without blocking, getrandom can fail while the kernel's pool is not yet ready; the ids then
    // come from random_device one by one.
    if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(bytes.size())) {
        std::random_device device;
        for (std::uint16_t& id : socket.Ids)
            id = static_cast<std::uint16_t>(device());
    }
    return socket;
}

void CNameServerExchange::GiveBack(KeptSocket socket)
{
    // A socket that has used all 64 ids must not return to the list, or the next question would
    // read past the end of Ids. One that received a stray packet is dropped too, as more may be
    // queued on its port.
    if (!socket.Descriptor || socket.Unexpected || socket.Used >= QuestionsPerSocket)
        return;
    std::lock_guard<std::mutex> guard(m_freeLock);
    if (m_free.size() < kMaxFreeSockets)
        m_free.push_back(std::move(socket));
}

CNameServerExchange::Exchange CNameServerExchange::AskServer(KeptSocket& socket,
                                                             const std::vector<std::uint8_t>& query,
                                                             const DnsQuestion& question,
                                                             std::uint32_t server, int waitMs,
                                                             DnsAddressAnswer& answer)
{
    const int fd = socket.Descriptor.Get();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server;
    to.sin_port = htons(m_port);
    if (sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
        return Exchange::Failed;

    {
        // The permit lives only in this block, so it is given up before the blocking receive. The
        // spin's result is ignored: recvfrom finds the reply if it came, and sleeps if not.
        CBriefSpinPermit permit;
        if (permit.Granted()) {
            SocketWaitEntry entry;
            entry.Handle = fd;
            entry.WantRead = true;
            SocketWaitAnyBriefly(&entry, 1, kAnswerSpinUs);
        }
    }
    const std::int64_t deadline = MonotonicMs() + waitMs;
    std::vector<std::uint8_t>& reply = socket.Reply;
    // The remaining time is worked out again after each stray packet or signal, so a stream of
    // wrong packets cannot stretch the wait beyond waitMs.
    for (int left = waitMs; left > 0; left = static_cast<int>(deadline - MonotonicMs())) {
        // The socket remembers its last timeout, so a repeated wait of the same length saves a
        // system call.
        if (socket.ReceiveTimeoutMs != left) {
            if (!SetReceiveTimeout(fd, left))
                return Exchange::Failed;
            socket.ReceiveTimeoutMs = left;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd, reply.data(), reply.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Exchange::Silent;
            if (errno == EINTR)
                continue;
            return Exchange::Failed; // a port unreachable from the server's host, for one
        }
        // A late reply from a server asked earlier also ends here: it is skipped, and the socket
        // is not kept after this question.
        if (fromLength != sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != server || from.sin_port != to.sin_port) {
            socket.Unexpected = true;
            continue;
        }
        answer = DnsReadAddressAnswer(
            std::span<const std::uint8_t>(reply.data(), static_cast<std::size_t>(n)), question);
        if (answer.Kind == DnsReplyKind::NotAnAnswer) {
            socket.Unexpected = true;
            continue;
        }
        // A server that reports failure counts as Failed, so the next one is asked. Other kinds of
        // answer, such as one without an address, end the search.
        return answer.Kind == DnsReplyKind::Failure ? Exchange::Failed : Exchange::Answered;
    }
    return Exchange::Silent;
}

NameServerAnswer CNameServerExchange::Ask(const std::string& name, const ResolverConfig& config)
{
    NameServerAnswer result;
    result.Answer.Kind = DnsReplyKind::Failure;
    KeptSocket socket = TakeSocket();
    if (!socket.Descriptor)
        return result;
    // Taking the id also counts the question, so no id serves twice on a socket. The 64th question
    // uses Ids[63] and leaves Used at 64, which makes GiveBack drop the socket.
    DnsQuestion question{socket.Ids[static_cast<std::size_t>(socket.Used++)], name};
    // Every server and attempt gets the same bytes and id, so a late reply to the first attempt
    // still counts while the same server is being asked again.
    const std::vector<std::uint8_t> query = DnsEncodeQuery(question);
    // Nothing was sent for a name that cannot be encoded, so NoReply stays false.
    if (query.empty()) {
        GiveBack(std::move(socket));
        return result;
    }
    result.NoReply = true;
    std::bitset<ResolverConfig::MaxServers> failed;
    for (int attempt = 0; attempt < config.Attempts; ++attempt) {
        for (std::size_t i = 0; i < config.Servers.size() && i < failed.size(); ++i) {
            if (failed[i])
                continue;
            DnsAddressAnswer answer;
            const Exchange exchange = AskServer(socket, query, question, config.Servers[i],
                                                WaitMs(config, attempt), answer);
            if (exchange == Exchange::Answered) {
                result.Answer = std::move(answer);
                result.NoReply = false;
                GiveBack(std::move(socket));
                return result;
            }
            // A silent server is not marked, so the next attempt asks it again with a different
            // wait.
            if (exchange == Exchange::Failed) {
                failed[i] = true;
                result.NoReply = false;
            }
        }
        // Stops early once no server is left to ask. An empty server list also ends here, in the
        // first round, with NoReply still true.
        if (failed.count() >= std::min(config.Servers.size(), failed.size()))
            break;
    }
    GiveBack(std::move(socket));
    return result;
}

#pragma once
// The DNS service's work on its bound UDP socket: it reads each query, answers at once what
// needs no look-up or what the hosts file and the kept answers know, and leaves the rest to
// the asynchronous resolver, answering each when its look-up ends. One thread serves every
// client; a name whose servers never answer holds nothing but its own entry, so other names
// are answered meanwhile.
//
// Questions waiting for the servers are bounded per client address and in all: beyond either
// bound a client's question is refused at once (REFUSED), so that one sender cannot fill the
// table that every other client needs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/AsyncNameResolver.h"
#include "platform/Socket.h"

class CDnsServerLoop {
public:
    struct Limits {
        std::size_t PerClient = 128; // questions of one client address waiting for servers
        std::size_t InFlight = 4096; // questions of all clients waiting for servers
    };

    // socket: bound, with arrival addresses reported (SocketReportArrivalAddress); stays the
    // caller's. mayAnswer tells by a datagram's arrival address whether it is answered.
    CDnsServerLoop(SOCKET socket, AsyncNameResolverSetup resolverSetup,
                   std::function<bool(std::uint32_t arrivalNet)> mayAnswer, Limits limits);

    // Serves until stopHandle turns readable, keepRunning says no, or the wait fails.
    void Run(int stopHandle, const std::function<bool()>& keepRunning);

private:
    struct Waiter;

    void ReceiveQueries();
    void HandleQuery(std::size_t length, const SocketAddressV4& client, std::uint32_t arrivalNet);
    void Answer(Waiter& waiter, const NameLookupResult& found);
    void SendReply(const std::uint8_t* reply, int length, const SocketAddressV4& client,
                   std::uint32_t arrivalNet);

    SOCKET m_socket;
    CAsyncNameResolver m_resolver;
    std::function<bool(std::uint32_t)> m_mayAnswer;
    Limits m_limits;
    std::vector<std::uint8_t> m_packet; // the query received, answered in place when it can be
    std::vector<std::uint8_t> m_reply;  // a waiting question's reply
    std::unordered_map<std::uint32_t, std::size_t> m_waitingPerClient;
    std::size_t m_waiting = 0;
};

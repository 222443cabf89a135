#pragma once
// Asks the name servers of the resolver configuration one A question over UDP, as the system's
// stub resolver does: each server in turn, the attempts over again with longer waits, a server
// that failed left out of later attempts. A reply counts only when it comes from the server
// asked (address and port), carries the query's random id and repeats its question.
//
// Sockets are kept between questions and shared through a free list, so a question costs a
// send and a receive; each socket serves a bounded number of questions before a fresh one (on
// another random port) replaces it, and one that received anything unexpected is replaced at
// once.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DnsMessage.h"
#include "platform/ResolverConfig.h"
#include "platform/UniqueDescriptor.h"

struct NameServerAnswer {
    DnsAddressAnswer Answer; // Kind Failure when no server answered the question
    bool NoReply = false;    // with Failure: no server replied at all (rather than failing)
};

class CNameServerExchange {
public:
    static constexpr int QuestionsPerSocket = 64;

    // port: the servers' port (53; tests use their own).
    explicit CNameServerExchange(std::uint16_t port = 53) : m_port(port) {}

    NameServerAnswer Ask(const std::string& name, const ResolverConfig& config);

private:
    struct KeptSocket {
        UniqueDescriptor Descriptor;
        std::array<std::uint16_t, QuestionsPerSocket> Ids{};
        std::vector<std::uint8_t> Reply; // the receive buffer, kept with the socket
        int Used = 0;
        int ReceiveTimeoutMs = -1; // what SO_RCVTIMEO is set to
        bool Unexpected = false;   // something arrived that was not the answer
    };
    enum class Exchange { Answered, Failed, Silent };

    KeptSocket TakeSocket();
    void GiveBack(KeptSocket socket);
    Exchange AskServer(KeptSocket& socket, const std::vector<std::uint8_t>& query,
                       const DnsQuestion& question, std::uint32_t server, int waitMs,
                       DnsAddressAnswer& answer);

    std::uint16_t m_port;
    std::mutex m_freeLock;
    std::vector<KeptSocket> m_free;
};

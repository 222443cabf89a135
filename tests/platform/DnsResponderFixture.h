#pragma once
// A scripted DNS server on a loopback UDP port for tests of the DNS clients, and the builders of
// the raw records it answers with.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DnsClient.h"

namespace dnstest {

std::uint32_t Ip(const char* text);
// A UDP socket bound to address and port (0: a free one, written back).
int BoundUdpSocket(std::uint16_t& port, const char* address = "127.0.0.1");
std::string U16(unsigned v);
std::string U32(std::uint32_t v);
// A name in wire form, without compression.
std::string EncodeName(const std::string& name);
// Records owned by the question's name (the pointer to offset 12), or by owner.
std::string ARecord(const char* ip, std::uint32_t ttl = 60, const std::string& owner = "");
std::string CnameRecord(const std::string& target, std::uint32_t ttl = 60);
// An SOA record for the authority section of a negative answer.
std::string SoaRecord(std::uint32_t ttl, std::uint32_t minimum);
// The question name of a query.
std::string QueryName(const std::string& query);

struct ReplyPlan {
    int idDelta = 0;
    std::string questionName; // empty: repeat the query's question
    int rcode = 0;
    std::vector<std::string> answers;
    bool fromOtherPort = false;
    bool truncated = false;
    std::vector<std::string> authority;
};

// Builds a reply to query as the plan says.
std::string MakeReply(const std::string& query, const ReplyPlan& plan);

// A UDP server on a loopback address that answers every query with the replies its script
// gives. port 0 picks a free port.
class DnsResponder {
public:
    using Script = std::function<std::vector<ReplyPlan>(const std::string& query)>;

    explicit DnsResponder(Script script, const char* address = "127.0.0.1",
                          std::uint16_t port = 0);
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    platform::DnsServerAddress Address() const { return {m_address, m_port}; }
    std::uint16_t Port() const { return m_port; }
    int Queries() const { return m_queries; }
    // The question names of the queries received so far, in order.
    std::vector<std::string> Names() const;

private:
    void Run();

    Script m_script;
    std::uint32_t m_address = 0;
    int m_fd = -1;
    int m_otherFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    mutable std::mutex m_namesLock;
    std::vector<std::string> m_names;
    std::thread m_thread;
};

} // namespace dnstest

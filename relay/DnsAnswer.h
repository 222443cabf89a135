#pragma once
// The DNS answer builder: turns a query in a buffer into its reply in place. It reads the one
// question and, once the name's IPv4 address has been looked up, appends at most one A record
// (class IN, TTL 0, owner the pointer to the question). Other types of a name that exists get
// an empty answer; a name that does not exist gets "no such name" (NXDOMAIN), one that could
// not be looked up a server failure (SERVFAIL), so that the client asks no longer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DnsMessage.h"
#include "platform/NameLookup.h"

// The resolver BuildDnsAnswer asks.
using DnsResolveFn = std::function<NameLookupResult(const std::string& name)>;

// The state of one query between reading it and answering it: the question and the names
// already in the packet.
struct DnsAnswerContext {
    DnsCompressionTable Table;
    std::string QuestionName;
    std::uint16_t QuestionType = 0;
    std::uint16_t QuestionClass = 0;
    std::size_t QuestionEnd = 0; // where the answers go
    DnsResolveFn Resolve;        // for BuildDnsAnswer only
};

// DnsReadQuery's result for a question whose name is to be looked up.
constexpr int DNS_QUESTION_TO_RESOLVE = -1;

// The resolved name and its records, alive while one query is answered.
struct DnsNameNode {
    std::string Name;
    std::vector<DnsRecord> Records;
};

DnsNameNode DnsNewName(const std::string& name);
DnsRecord DnsNewRecord(std::uint16_t type, std::uint16_t klass, std::uint32_t ttl,
                       const std::uint8_t* data, std::size_t length);
// A node for a resolver result: the name and one A record (IN, TTL 0) of the address.
DnsNameNode DnsNameFromHostent(const std::string& name, std::uint32_t addressNet);

// Whether record answers a question of this class and type (255 matches any).
int DnsRecordWanted(const DnsRecord& record, std::uint16_t questionClass,
                    std::uint16_t questionType);

// Appends every wanted record of node at position, owner name owner, within space bytes. Sets
// TC in the header of message and stops at the first record that does not fit. The bytes
// written; count receives the records written.
int DnsWriteAnswers(DnsAnswerContext& context, std::uint8_t* message, std::size_t bufferSize,
                    const DnsNameNode& node, std::uint16_t questionClass,
                    std::uint16_t questionType, const std::string& owner, std::size_t position,
                    std::size_t space, int& count);

// Reads the query of length bytes in packet (whose buffer holds bufferSize bytes): the
// reply's length when it is ready in packet, 0 when no reply is to be sent, or
// DNS_QUESTION_TO_RESOLVE when context holds a question whose name is to be looked up first.
int DnsReadQuery(DnsAnswerContext& context, std::uint8_t* packet, std::size_t length,
                 std::size_t bufferSize);
// The reply to the question that DnsReadQuery read, written in packet (which holds the query's
// bytes up to context.QuestionEnd as DnsReadQuery left them) from what the look-up found. Its
// length.
int DnsAnswerQuestion(DnsAnswerContext& context, std::uint8_t* packet, std::size_t bufferSize,
                      const NameLookupResult& found);
// Both, asking context.Resolve in between: the reply's length now in packet, or 0.
int BuildDnsAnswer(DnsAnswerContext& context, std::uint8_t* packet, std::size_t length,
                   std::size_t bufferSize);

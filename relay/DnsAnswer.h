#pragma once
// The DNS answer builder: turns a query in a buffer into its reply in place. It reads the one
// question, asks the resolver for the name and appends at most one A record (class IN, TTL 0,
// owner the pointer to the question). Other types get an empty answer; a name that does not
// resolve gets no reply at all.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DnsMessage.h"

// The resolver the builder asks: 1 and the first IPv4 address (network byte order), or 0.
using DnsResolveFn = std::function<int(const std::string& name, std::uint32_t& addressNet)>;

// Working state reused for every query of one service task.
struct DnsAnswerContext {
    DnsCompressionTable Table;
    std::string QuestionName;
    DnsResolveFn Resolve;
};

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

// The reply's length now in packet (whose buffer holds bufferSize bytes), or 0 when no reply
// is to be sent. length is the query's length.
int BuildDnsAnswer(DnsAnswerContext& context, std::uint8_t* packet, std::size_t length,
                   std::size_t bufferSize);

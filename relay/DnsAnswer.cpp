/*
 * Turns a DNS query into its reply inside the same buffer. BuildDnsAnswer has DnsReadQuery check
 * the packet and note the question in the context, looks the name up, and lets DnsAnswerQuestion
 * write the answer behind the question. The context carries the name, type, class, end of question
 * and compression table from one step to the next, so reading must come first and the packet must
 * stay unchanged in between. A result of 0 means that nothing is to be sent; otherwise the
 * finished reply's length is returned.
 */
#include "relay/DnsAnswer.h"

#include <span>

namespace {

constexpr std::size_t kAddressLength = 4;

std::uint16_t Flags(const std::uint8_t* packet) { return DnsGetU16(packet + DNS_OFFSET_FLAGS); }

void SetFlags(std::uint8_t* packet, std::uint16_t flags)
{
    DnsPutU16(packet + DNS_OFFSET_FLAGS, flags);
}

void SetResponseCode(std::uint8_t* packet, std::uint16_t code)
{
    // The old code is cleared before the new one is put in, since OR alone would mix two codes.
    // Flags 0x0100 with code 3 become 0x0103, and Finish makes that 0x8183.
    SetFlags(packet, static_cast<std::uint16_t>((Flags(packet) & ~DNS_FLAG_RCODE) | code));
}

// The reply to a query that this builder refuses to read: RCODE format error.
void MarkFormatError(std::uint8_t* packet) { SetResponseCode(packet, DNS_RCODE_FORMAT_ERROR); }

// The last step of every reply: it is a response, and recursion is available.
int Finish(std::uint8_t* packet, std::size_t length)
{
    SetFlags(packet, Flags(packet) | DNS_FLAG_QR | DNS_FLAG_RA);
    return static_cast<int>(length);
}

// The additional section must be empty too, so a query with an EDNS OPT record is answered with a
// format error; clients commonly repeat it without EDNS.
bool IsSingleQuestion(const std::uint8_t* packet)
{
    return DnsGetU16(packet + DNS_OFFSET_QDCOUNT) == 1 &&
           DnsGetU16(packet + DNS_OFFSET_ANCOUNT) == 0 &&
           DnsGetU16(packet + DNS_OFFSET_NSCOUNT) == 0 &&
           DnsGetU16(packet + DNS_OFFSET_ARCOUNT) == 0;
}

} // namespace

DnsNameNode DnsNewName(const std::string& name) { return DnsNameNode{name, {}}; }

// Copies length bytes from data, so the record does not depend on the caller's buffer afterwards.
DnsRecord DnsNewRecord(std::uint16_t type, std::uint16_t klass, std::uint32_t ttl,
                       const std::uint8_t* data, std::size_t length)
{
    return DnsRecord{type, klass, ttl, std::vector<std::uint8_t>(data, data + length)};
}

DnsNameNode DnsNameFromHostent(const std::string& name, std::uint32_t addressNet)
{
    DnsNameNode node = DnsNewName(name);
    // The address is stored as the resolver gave it: already in network byte order.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&addressNet);
    // A lifetime of 0 tells the asker not to cache the address, so later queries come back here.
    node.Records.push_back(DnsNewRecord(DNS_TYPE_A, DNS_CLASS_IN, 0, bytes, kAddressLength));
    return node;
}

// A question of class or type ANY matches every record in that respect. Here the records are of
// type A, so an AAAA question selects none of them.
int DnsRecordWanted(const DnsRecord& record, std::uint16_t questionClass,
                    std::uint16_t questionType)
{
    const bool classMatches = questionClass == record.Class || questionClass == DNS_CLASS_ANY;
    const bool typeMatches = questionType == record.Type || questionType == DNS_TYPE_ANY;
    return classMatches && typeMatches ? 1 : 0;
}

// Writes the node's matching records one after another from position, using at most space bytes,
// and returns the bytes written. The number of records goes to count; entering it in the header is
// left to the caller.
int DnsWriteAnswers(DnsAnswerContext& context, std::uint8_t* message, std::size_t bufferSize,
                    const DnsNameNode& node, std::uint16_t questionClass,
                    std::uint16_t questionType, const std::string& owner, std::size_t position,
                    std::size_t space, int& count)
{
    std::span<std::uint8_t> buffer(message, bufferSize);
    std::size_t written = 0;
    count = 0;
    for (const DnsRecord& record : node.Records) {
        if (!DnsRecordWanted(record, questionClass, questionType))
            continue;
        const int length = DnsWriteRecord(buffer, context.Table, owner, record, position + written,
                                          space - written);
        if (length < 0) {
            // The record did not fit: the truncation flag tells the asker that the answer is
            // incomplete. Records already written stay valid and counted.
            SetFlags(message, Flags(message) | DNS_FLAG_TC);
            break;
        }
        written += static_cast<std::size_t>(length);
        ++count;
    }
    return static_cast<int>(written);
}

int DnsReadQuery(DnsAnswerContext& context, std::uint8_t* packet, std::size_t length,
                 std::size_t bufferSize)
{
    // Too short for a header, or longer than the buffer it is said to be in: there is nothing that
    // could be answered, so no reply is made.
    if (length < DNS_HEADER_SIZE || length > bufferSize)
        return 0;
    if (Flags(packet) & DNS_FLAG_QR)
        return 0; // a response: answering it could start an endless exchange
    // The reply grows out of the query's own header, so a response code the query carried must not
    // survive into it.
    SetFlags(packet, Flags(packet) & ~DNS_FLAG_RCODE);
    if (Flags(packet) & DNS_FLAG_OPCODE)
        return Finish(packet, length);
    if (!IsSingleQuestion(packet)) {
        // The sections were not read, so the reply must not claim to contain any; the query's ID
        // stays for the asker to match.
        for (std::size_t offset :
             {DNS_OFFSET_QDCOUNT, DNS_OFFSET_ANCOUNT, DNS_OFFSET_NSCOUNT, DNS_OFFSET_ARCOUNT})
            DnsPutU16(packet + offset, 0);
        MarkFormatError(packet);
        return Finish(packet, length);
    }

    context.Table.Reset(true);
    // A first byte below 64 is a label length; a compression pointer has its top two bits set.
    // Only a name spelled out here is offered as a target for pointers from the answers.
    if (length > DNS_HEADER_SIZE && packet[DNS_HEADER_SIZE] < 64)
        context.Table.Add(DNS_HEADER_SIZE);
    const std::span<const std::uint8_t> query(packet, length);
    const int nameLength = DnsExpandName(query, DNS_HEADER_SIZE, context.QuestionName);
    if (nameLength < 0) {
        MarkFormatError(packet);
        return Finish(packet, length);
    }
    // DnsExpandName returns the bytes the name takes up at this place. For "a.bc" that is 6 (01 61
    // 02 62 63 00), so the type is at 18, the class at 20 and the question ends at 22.
    const std::size_t typePosition = DNS_HEADER_SIZE + static_cast<std::size_t>(nameLength);
    // The name must read from the question's own bytes: a pointer may lead to labels that run
    // on past the question, where the answer is about to be written.
    std::string inQuestion;
    // The length test has to come first: it ensures that the packet really has typePosition bytes
    // for first() to take.
    if (typePosition + 4 > length ||
        DnsExpandName(query.first(typePosition), DNS_HEADER_SIZE, inQuestion) < 0) {
        MarkFormatError(packet);
        return Finish(packet, length);
    }
    context.QuestionType = DnsGetU16(packet + typePosition);
    // Type and class are copied into the context before anything is written behind the question.
    context.QuestionClass = DnsGetU16(packet + typePosition + 2);
    // Answers go right behind the question; bytes a query carries after it are not echoed.
    context.QuestionEnd = typePosition + 4;
    if (context.QuestionType == DNS_TYPE_AXFR) {
        context.Table.Reset(false);
        SetFlags(packet, Flags(packet) & ~DNS_FLAG_RD);
    }
    return DNS_QUESTION_TO_RESOLVE;
}

// Needs a context filled by DnsReadQuery for this packet; that also guarantees that QuestionEnd is
// not beyond bufferSize, so the subtraction below cannot wrap.
int DnsAnswerQuestion(DnsAnswerContext& context, std::uint8_t* packet, std::size_t bufferSize,
                      const NameLookupResult& found)
{
    const std::size_t questionEnd = context.QuestionEnd;
    switch (found.Kind) {
    case NameLookup::Address: break;
    // The name exists but has no address: a successful reply with no answers, unlike the name
    // error below, which denies the name itself.
    case NameLookup::NoAddress: return Finish(packet, questionEnd);
    case NameLookup::NoSuchName:
        SetResponseCode(packet, DNS_RCODE_NAME_ERROR);
        return Finish(packet, questionEnd);
    case NameLookup::Failure:
        SetResponseCode(packet, DNS_RCODE_SERVER_FAILURE);
        return Finish(packet, questionEnd);
    case NameLookup::Refused:
        SetResponseCode(packet, DNS_RCODE_REFUSED);
        return Finish(packet, questionEnd);
    }
    const DnsNameNode node = DnsNameFromHostent(context.QuestionName, found.AddressNet);
    int count = 0;
    const int written = DnsWriteAnswers(context, packet, bufferSize, node, context.QuestionClass,
                                        context.QuestionType, context.QuestionName, questionEnd,
                                        bufferSize - questionEnd, count);
    // The answer count is still 0 from the check of the query, so it needs writing only when a
    // record was added. An unwanted type therefore gives a successful, empty reply.
    if (count > 0)
        DnsPutU16(packet + DNS_OFFSET_ANCOUNT, static_cast<std::uint16_t>(count));
    return Finish(packet, questionEnd + static_cast<std::size_t>(written));
}

int BuildDnsAnswer(DnsAnswerContext& context, std::uint8_t* packet, std::size_t length,
                   std::size_t bufferSize)
{
    const int read = DnsReadQuery(context, packet, length, bufferSize);
    // Anything else is already final: 0 for no reply, or the length of a reply completed without a
    // lookup.
    if (read != DNS_QUESTION_TO_RESOLVE)
        return read;
    const NameLookupResult found =
        context.Resolve ? context.Resolve(context.QuestionName) : NameLookupResult{};
    return DnsAnswerQuestion(context, packet, bufferSize, found);
}

#pragma once
// The one DNS message codec (RFC 1035) of the program: header fields, names in text form with
// compression, resource records, and the query and reply of an A lookup. The DNS service, the
// DNS client and the fuzz target all go through it.
//
// Every read is bounded by the message's end: a name that runs past it, a compression pointer
// that does not point back to an earlier name (into the header, forward, at itself), a walk
// through pointers longer than the message (a loop) or a count that promises more than is
// there is an error, never a read out of bounds.
//
// Names in text form: labels joined by '.', a '.' or '\' inside a label written with a
// backslash before it ("a\.b" is one label), at most DNS_MAX_NAME_TEXT characters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t DNS_HEADER_SIZE = 12;
constexpr std::size_t DNS_MAX_NAME_TEXT = 1024;
constexpr std::size_t DNS_MAX_LABEL = 63;

// Header flag bits (the second 16-bit word, host byte order).
enum : std::uint16_t {
    DNS_FLAG_QR = 0x8000,
    DNS_FLAG_OPCODE = 0x7800,
    DNS_FLAG_AA = 0x0400,
    DNS_FLAG_TC = 0x0200,
    DNS_FLAG_RD = 0x0100,
    DNS_FLAG_RA = 0x0080,
    DNS_FLAG_RCODE = 0x000F,
};

enum : std::uint16_t {
    DNS_RCODE_FORMAT_ERROR = 1,
    DNS_RCODE_SERVER_FAILURE = 2,
    DNS_RCODE_NAME_ERROR = 3,
    DNS_RCODE_REFUSED = 5,
};

enum : std::uint16_t {
    DNS_TYPE_A = 1,
    DNS_TYPE_TXT = 16,
    DNS_TYPE_AXFR = 252,
    DNS_TYPE_ANY = 255,
    DNS_CLASS_IN = 1,
    DNS_CLASS_ANY = 255,
};

// Offsets of the header fields.
enum : std::size_t {
    DNS_OFFSET_ID = 0,
    DNS_OFFSET_FLAGS = 2,
    DNS_OFFSET_QDCOUNT = 4,
    DNS_OFFSET_ANCOUNT = 6,
    DNS_OFFSET_NSCOUNT = 8,
    DNS_OFFSET_ARCOUNT = 10,
};

// Big-endian 16/32-bit fields; the caller has checked the bounds.
std::uint16_t DnsGetU16(const std::uint8_t* at);
void DnsPutU16(std::uint8_t* at, std::uint16_t value);
void DnsPutU32(std::uint8_t* at, std::uint32_t value);

// Where names already written into a message can be found again, for compression pointers.
// With Compress false names are written in full and the table is left alone.
struct DnsCompressionTable {
    static constexpr std::size_t Capacity = 18;
    bool Compress = true;
    std::array<std::uint16_t, Capacity> Offsets{};
    std::size_t Count = 0;

    void Reset(bool compress)
    {
        Compress = compress;
        Count = 0;
    }
    // Remembers a name at offset; ignored when full or past what a pointer can reach.
    void Add(std::size_t offset);
};

// One resource record as this program writes it.
struct DnsRecord {
    std::uint16_t Type = 0;
    std::uint16_t Class = 0;
    std::uint32_t Ttl = 0;
    std::vector<std::uint8_t> Data;
};

// The text form of the name at position of message. Returns the bytes the name occupies at
// position (up to and including its zero byte or its first compression pointer), or -1 when
// the name is malformed, leaves the message, loops, or its text is longer than
// DNS_MAX_NAME_TEXT.
int DnsExpandName(std::span<const std::uint8_t> message, std::size_t position, std::string& text);

// The offset of a name in the table equal to text (byte for byte, case included), or -1.
int DnsFindName(std::span<const std::uint8_t> message, const DnsCompressionTable& table,
                std::string_view text);

// Writes text in wire form at position of message, using pointers to names in the table and
// adding the names it writes. At most space bytes; the message may hold fewer bytes than
// position + space only when the caller has sized it so. Bytes written, or -1 (malformed text:
// an empty or over-long label, a dangling backslash; or no room).
int DnsCompressName(std::span<std::uint8_t> message, DnsCompressionTable& table,
                    std::string_view text, std::size_t position, std::size_t space);

// Writes one resource record (owner name, type, class, TTL, length, data) at position, within
// space bytes. Its length, or -1 when it does not fit; the table then is as it was.
int DnsWriteRecord(std::span<std::uint8_t> message, DnsCompressionTable& table,
                   std::string_view owner, const DnsRecord& record, std::size_t position,
                   std::size_t space);

// ---- the A and TXT lookups of the client ----

struct DnsQuestion {
    std::uint16_t Id = 0;
    std::string Name; // text form, without a trailing dot
    std::uint16_t Type = DNS_TYPE_A;
    std::uint16_t Class = DNS_CLASS_IN;
};

// A standard query with recursion desired for the question; empty when the name cannot be
// written (an empty or over-long label, a wire name over 255 bytes).
std::vector<std::uint8_t> DnsEncodeQuery(const DnsQuestion& question);

enum class DnsReplyKind {
    NotAnAnswer, // not a reply to this question (other id, not a response, other question)
    Address,     // an A record was found
    NoAddress,   // a valid answer without an A record, or "no such name"
    Failure,     // the server failed or refused (another server may know)
};

struct DnsAddressReply {
    DnsReplyKind Kind = DnsReplyKind::NotAnAnswer;
    std::uint32_t Address = 0; // network byte order, with Kind Address
};

// Reads reply as an answer to question: the id, QR, opcode, one question equal to it (name
// without case), then the first A record of class IN among the answers.
DnsAddressReply DnsReadAddressReply(std::span<const std::uint8_t> reply,
                                    const DnsQuestion& question);

// Everything the host-name resolver keeps of an answer to an A question.
struct DnsAddressAnswer {
    DnsReplyKind Kind = DnsReplyKind::NotAnAnswer;
    bool NameMissing = false; // NoAddress because the name does not exist (not just no A record)
    bool Truncated = false;   // TC set: the whole answer did not fit in the datagram
    std::vector<std::uint32_t> Addresses; // network byte order, in the answer's order
    // How long the answer may be kept, in seconds: with addresses the least TTL of the records
    // used (the CNAME chain and the A records); without, the negative TTL of RFC 2308 (the
    // least of the SOA record's TTL and its MINIMUM) when the authority section has an SOA.
    std::uint32_t Ttl = 0;
    bool Cacheable = false;
};

// Reads reply as an answer to an A question, checked as DnsReadAddressReply checks it: every A
// record of class IN owned by the question's name or by a name its CNAME records lead to.
DnsAddressAnswer DnsReadAddressAnswer(std::span<const std::uint8_t> reply,
                                      const DnsQuestion& question);

struct DnsTextReply {
    DnsReplyKind Kind = DnsReplyKind::NotAnAnswer; // Address: TXT strings were found
    std::string Text;
};

// Reads reply as an answer to a TXT question, checked as DnsReadAddressReply checks it. Text:
// the strings of the answers' TXT records of class IN joined with nothing between them, from
// the first answer up to the first that is no such record or holds no string; at most
// maxLength bytes (the rest is dropped).
DnsTextReply DnsReadTextReply(std::span<const std::uint8_t> reply, const DnsQuestion& question,
                              std::size_t maxLength);

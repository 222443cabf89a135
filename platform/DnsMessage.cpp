/*
 * Encodes and decodes DNS messages in caller-supplied byte ranges. Writing goes through
 * DnsCompressName, which replaces the tail of a name by a pointer to an earlier copy listed in the
 * compression table; queries and records are built on it. Reading goes through DnsExpandName,
 * which turns a stored name into escaped text and tells how many bytes it took, so that the record
 * walks can step on. The reply readers first match the header and question against what was asked,
 * then walk the records, checking each length against the message before using it.
 */
#include "platform/DnsMessage.h"

#include <algorithm>
#include <optional>

namespace {

// The two top bits of a length byte mark a pointer. Label lengths stay below 64, and both name
// walks refuse the values 64 to 191 in between.
constexpr std::uint8_t kPointerMark = 0xC0;
// A pointer has 14 bits for its offset, so a label that starts beyond this cannot be pointed at.
constexpr std::size_t kMaxPointerTarget = 0x3FFF;
constexpr std::size_t kMaxWireName = 255;
constexpr std::size_t kRecordFixedSize = 10; // type, class, TTL, data length

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Whether the stored name at offset spells text exactly. A walk that leaves the message, loops
// or meets a reserved label byte is reported through malformed.
bool StoredNameEquals(std::span<const std::uint8_t> message, std::size_t offset,
                      std::string_view text, bool& malformed)
{
    const std::size_t length = message.size();
    std::size_t position = offset;
    std::size_t walked = 0;
    // Position in text. It moves in step with the stored bytes, and letter case must agree, unlike
    // in EqualNoCase.
    std::size_t t = 0;
    bool firstLabel = true;
    for (;;) {
        if (position >= length)
            return false;
        const std::uint8_t byte = message[position];
        if (byte == 0) {
            // A trailing dot in the text names the same (absolute) name.
            return t == text.size() || (t + 1 == text.size() && text[t] == '.');
        }
        if (byte >= kPointerMark) {
            if (position + 1 >= length)
                return false;
            // The low six bits and the next byte form the offset: C0 0C gives 12, the first byte
            // after the 12-byte header.
            const std::size_t target =
                static_cast<std::size_t>(byte & 0x3F) << 8 | message[position + 1];
            walked += 2;
            // Each jump must go backwards and stay out of the header, and the bytes walked may not
            // reach the message size. Labels read after a jump could otherwise lead to the same
            // pointer again without end.
            if (target < DNS_HEADER_SIZE || target >= position || walked >= length) {
                malformed = true;
                return false;
            }
            position = target;
            continue;
        }
        if (byte >= 64) {
            malformed = true;
            return false;
        }
        if (position + 1 + byte > length)
            return false;
        // The text has a dot between two labels but none before the first.
        if (!firstLabel) {
            if (t >= text.size() || text[t] != '.')
                return false;
            ++t;
        }
        firstLabel = false;
        for (std::size_t i = 0; i < byte; ++i) {
            // A backslash in the text makes the next character literal, so the text a\.b matches
            // the single stored label of three bytes "a.b", not two labels.
            if (t < text.size() && text[t] == '\\')
                ++t;
            if (t >= text.size() || static_cast<std::uint8_t>(text[t]) != message[position + 1 + i])
                return false;
            ++t;
        }
        walked += byte + 1u;
        position += byte + 1u;
    }
}

// The next label of text from t: its bytes with escapes resolved; t moves past the label and
// its dot. false for a dangling backslash.
bool NextLabel(std::string_view text, std::size_t& t, std::string& label)
{
    label.clear();
    // From the start of a\.b.c this gives the label "a.b" and leaves t at 5, on the c. Two dots in
    // a row give an empty label, which the caller has to refuse.
    while (t < text.size() && text[t] != '.') {
        if (text[t] == '\\') {
            if (++t >= text.size())
                return false;
        }
        label += text[t++];
    }
    if (t < text.size())
        ++t; // the dot
    return true;
}

} // namespace

std::uint16_t DnsGetU16(const std::uint8_t* at)
{
    // Network order, high byte first, so 01 02 reads as 258. The caller makes sure that two bytes
    // are there.
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

void DnsPutU16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void DnsPutU32(std::uint8_t* at, std::uint32_t value)
{
    DnsPutU16(at, static_cast<std::uint16_t>(value >> 16));
    DnsPutU16(at + 2, static_cast<std::uint16_t>(value));
}

void DnsCompressionTable::Add(std::size_t offset)
{
    // A full table or an offset too large for a pointer is no error: later names merely compress
    // less well.
    if (Count < Capacity && offset <= kMaxPointerTarget)
        Offsets[Count++] = static_cast<std::uint16_t>(offset);
}

int DnsExpandName(std::span<const std::uint8_t> message, std::size_t position, std::string& text)
{
    // Returns how many bytes the name takes up where it starts, not the length of the expanded
    // text, or -1 when it is malformed. "www" followed by a pointer takes 6 bytes (4 and 2)
    // however long the name it leads to. The root gives 1 and an empty text. After -1 the text may
    // hold part of a name.
    text.clear();
    const std::size_t length = message.size();
    const std::size_t start = position;
    std::size_t walked = 0;
    int occupied = -1; // fixed at the first pointer
    bool firstLabel = true;
    for (;;) {
        if (position >= length)
            return -1;
        const std::uint8_t byte = message[position];
        if (byte == 0)
            return occupied >= 0 ? occupied : static_cast<int>(position + 1 - start);
        if (byte >= kPointerMark) {
            if (position + 1 >= length)
                return -1;
            const std::size_t target =
                static_cast<std::size_t>(byte & 0x3F) << 8 | message[position + 1];
            walked += 2;
            // A pointer names an earlier name (never one in the header, whose flags a reply
            // rewrites in place, nor one further on, which an answer may overwrite). The count
            // of bytes walked bounds the walk besides.
            if (target < DNS_HEADER_SIZE || target >= position || walked >= length)
                return -1;
            // What follows the name in the message starts right after the first pointer; labels
            // read beyond it lie elsewhere and must not count.
            if (occupied < 0)
                occupied = static_cast<int>(position + 2 - start);
            position = target;
            continue;
        }
        if (byte >= 64)
            return -1;
        // The label and at least one byte after it (its successor) must be in the message.
        if (position + 1 + byte >= length)
            return -1;
        if (!firstLabel)
            text += '.';
        firstLabel = false;
        for (std::size_t i = 0; i < byte; ++i) {
            const char c = static_cast<char>(message[position + 1 + i]);
            // Escaped so that a dot inside a label stays distinct from the dots between labels;
            // NextLabel and StoredNameEquals undo the same escapes.
            if (c == '.' || c == '\\')
                text += '\\';
            text += c;
        }
        // Checked after each label, so a pointer chain cannot make the text outgrow the limit by
        // more than one label and its dot.
        if (text.size() > DNS_MAX_NAME_TEXT)
            return -1;
        walked += byte + 1u;
        position += byte + 1u;
    }
}

int DnsFindName(std::span<const std::uint8_t> message, const DnsCompressionTable& table,
                std::string_view text)
{
    // The earliest entry that matches wins. A malformed entry ends the search, and the caller then
    // writes the label out instead of pointing to it.
    for (std::size_t i = 0; i < table.Count; ++i) {
        bool malformed = false;
        if (StoredNameEquals(message, table.Offsets[i], text, malformed))
            return table.Offsets[i];
        if (malformed)
            return -1;
    }
    return -1;
}

int DnsCompressName(std::span<std::uint8_t> message, DnsCompressionTable& table,
                    std::string_view text, std::size_t position, std::size_t space)
{
    // The order matters: the subtraction cannot wrap once position is known to lie within the
    // message. After this check the writes below need only compare with end.
    if (position > message.size() || space > message.size() - position)
        return -1;
    // The root alone: "" or ".".
    if (text == ".")
        text = {};
    // Where this name's labels start; they join the table once the name is whole, so that no
    // search walks a half-written name.
    std::array<std::size_t, DnsCompressionTable::Capacity> written{};
    std::size_t writtenCount = 0;
    auto remember = [&] {
        for (std::size_t i = 0; i < writtenCount; ++i)
            table.Add(written[i]);
    };
    std::size_t out = position;
    const std::size_t end = position + space;
    std::size_t t = 0;
    std::string label;
    while (t < text.size()) {
        if (table.Compress) {
            const int found = DnsFindName(message, table, text.substr(t));
            if (found >= 0) {
                if (end - out < 2)
                    return -1;
                // The table takes no offset above 0x3FFF, so the high part fits the six bits
                // beside the mark.
                message[out] = static_cast<std::uint8_t>(kPointerMark | (found >> 8));
                message[out + 1] = static_cast<std::uint8_t>(found & 0xFF);
                remember();
                return static_cast<int>(out + 2 - position);
            }
            // Reached only when this tail has no earlier copy, so the place of a bare pointer
            // never enters the table. Beyond the table's capacity labels are still written, just
            // not remembered.
            if (writtenCount < written.size())
                written[writtenCount++] = out;
        }
        // An empty label would be read as the end of the name, so "a..b" and ".a" are refused. A
        // final dot, as in "a.", passes because NextLabel has swallowed it with the label.
        if (!NextLabel(text, t, label) || label.empty() || label.size() > DNS_MAX_LABEL)
            return -1;
        // out never passes end, since each write is preceded by such a check, so the unsigned
        // difference cannot wrap.
        if (end - out < 1 + label.size())
            return -1;
        message[out++] = static_cast<std::uint8_t>(label.size());
        for (char c : label)
            message[out++] = static_cast<std::uint8_t>(c);
    }
    // The zero byte that ends the name needs room too; for the root it is the whole name.
    if (end - out < 1)
        return -1;
    message[out++] = 0;
    remember();
    return static_cast<int>(out - position);
}

int DnsWriteRecord(std::span<std::uint8_t> message, DnsCompressionTable& table,
                   std::string_view owner, const DnsRecord& record, std::size_t position,
                   std::size_t space)
{
    // DnsCompressName adds the owner's labels to the table when it succeeds. If the record then
    // does not fit, the count goes back, so that no later name points into bytes the caller will
    // reuse.
    const std::size_t savedCount = table.Count;
    const int nameLength = DnsCompressName(message, table, owner, position, space);
    if (nameLength < 0)
        return -1;
    const std::size_t total =
        static_cast<std::size_t>(nameLength) + kRecordFixedSize + record.Data.size();
    // The data length field has 16 bits, and space covers the whole record: owner, the 10 fixed
    // bytes and data. For a 6-byte owner and 4 bytes of data the total is 20.
    if (record.Data.size() > 0xFFFF || total > space) {
        table.Count = savedCount;
        return -1;
    }
    // The fixed part is type at 0, class at 2, TTL at 4 and data length at 8, with the data from
    // 10.
    std::uint8_t* at = message.data() + position + nameLength;
    DnsPutU16(at, record.Type);
    DnsPutU16(at + 2, record.Class);
    DnsPutU32(at + 4, record.Ttl);
    DnsPutU16(at + 8, static_cast<std::uint16_t>(record.Data.size()));
    for (std::size_t i = 0; i < record.Data.size(); ++i)
        at[kRecordFixedSize + i] = record.Data[i];
    return static_cast<int>(total);
}

std::vector<std::uint8_t> DnsEncodeQuery(const DnsQuestion& question)
{
    std::string_view name = question.Name;
    // An empty result means that no query can be made: for the root, a bad label or a name over
    // 255 encoded bytes. AskServers relies on this to turn such names away.
    if (name.empty() || name == ".")
        return {};
    // Sized for the longest name and zeroed, so the record counts not set below stay 0; cut to the
    // real length at the end. The name "a.bc" takes 6 bytes and makes a query of 12 + 6 + 4 = 22.
    std::vector<std::uint8_t> query(DNS_HEADER_SIZE + kMaxWireName + 4, 0);
    DnsPutU16(&query[DNS_OFFSET_ID], question.Id);
    DnsPutU16(&query[DNS_OFFSET_FLAGS], DNS_FLAG_RD);
    DnsPutU16(&query[DNS_OFFSET_QDCOUNT], 1);
    DnsCompressionTable plain;
    plain.Reset(false);
    const int nameLength = DnsCompressName(query, plain, name, DNS_HEADER_SIZE, kMaxWireName);
    if (nameLength < 0)
        return {};
    std::size_t end = DNS_HEADER_SIZE + static_cast<std::size_t>(nameLength);
    DnsPutU16(&query[end], question.Type);
    DnsPutU16(&query[end + 2], question.Class);
    query.resize(end + 4);
    return query;
}

namespace {

// The header and question of a reply to question. Gives the kind the reply has already
// (not an answer, no such name, a failure), or nothing and position at the first answer.
std::optional<DnsReplyKind> ReadReplyHead(std::span<const std::uint8_t> reply,
                                          const DnsQuestion& question, std::size_t& position)
{
    // The size check comes first because the header fields below are read without further checks.
    // NotAnAnswer tells AskServer to go on waiting, so a mismatch does not use up the server's
    // turn.
    if (reply.size() < DNS_HEADER_SIZE || DnsGetU16(&reply[DNS_OFFSET_ID]) != question.Id)
        return DnsReplyKind::NotAnAnswer;
    const std::uint16_t flags = DnsGetU16(&reply[DNS_OFFSET_FLAGS]);
    // Turned away: a query instead of a response, an operation other than a standard query, or
    // anything but exactly one question.
    if ((flags & DNS_FLAG_QR) == 0 || (flags & DNS_FLAG_OPCODE) != 0 ||
        DnsGetU16(&reply[DNS_OFFSET_QDCOUNT]) != 1)
        return DnsReplyKind::NotAnAnswer;

    std::string name;
    const int nameLength = DnsExpandName(reply, DNS_HEADER_SIZE, name);
    if (nameLength < 0)
        return DnsReplyKind::NotAnAnswer;
    position = DNS_HEADER_SIZE + static_cast<std::size_t>(nameLength);
    std::string_view asked = question.Name;
    // DnsExpandName gives no final dot, so one in the name asked for is dropped before the two are
    // compared.
    if (!asked.empty() && asked.back() == '.')
        asked.remove_suffix(1);
    if (position + 4 > reply.size() || !EqualNoCase(name, asked) ||
        DnsGetU16(&reply[position]) != question.Type ||
        DnsGetU16(&reply[position + 2]) != question.Class)
        return DnsReplyKind::NotAnAnswer;
    // Moved past the question before the result code is looked at: DnsReadAddressAnswer goes on to
    // the records from here even after a name error.
    position += 4;

    const int rcode = flags & DNS_FLAG_RCODE;
    // A name error is a definite answer and ends the search through the servers; any other error
    // code lets the next server be asked.
    if (rcode == DNS_RCODE_NAME_ERROR)
        return DnsReplyKind::NoAddress;
    if (rcode != 0)
        return DnsReplyKind::Failure;
    return std::nullopt;
}

// The kind of a reply to question; for an answer, visit(type, class, data, found) is called for
// each answer record while it returns true, and found set by it makes the kind Address. A
// record cut short ends the walk: what came before it counted, nothing after it does.
template <typename Visit>
DnsReplyKind ReadAnswers(std::span<const std::uint8_t> reply, const DnsQuestion& question,
                         Visit visit)
{
    std::size_t position = 0;
    if (const auto kind = ReadReplyHead(reply, question, position))
        return *kind;
    bool found = false;
    std::string owner;
    // The count comes from the reply and is only an upper limit. If it claims more records than
    // there are bytes, the name expansion fails at the end of the message and the walk stops.
    for (unsigned answers = DnsGetU16(&reply[DNS_OFFSET_ANCOUNT]); answers > 0; --answers) {
        const int ownerLength = DnsExpandName(reply, position, owner);
        if (ownerLength < 0)
            break;
        position += static_cast<std::size_t>(ownerLength);
        if (position + kRecordFixedSize > reply.size())
            break;
        const std::uint16_t type = DnsGetU16(&reply[position]);
        const std::uint16_t klass = DnsGetU16(&reply[position + 2]);
        const std::uint16_t dataLength = DnsGetU16(&reply[position + 8]);
        position += kRecordFixedSize;
        // The sum is made in size_t, so a 16-bit length cannot wrap it, and visit gets only data
        // that lies wholly within the reply.
        if (position + dataLength > reply.size() ||
            !visit(type, klass, reply.subspan(position, dataLength), found))
            break;
        position += dataLength;
    }
    return found ? DnsReplyKind::Address : DnsReplyKind::NoAddress;
}

// Appends the character-strings of one TXT record's data (within maxLength); false when it
// holds none or one runs past the data.
bool AppendTextStrings(std::span<const std::uint8_t> data, std::string& text, std::size_t maxLength)
{
    // Gathered apart from text, so that a record whose last string runs past its data adds nothing
    // at all.
    std::string strings;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t size = data[at];
        if (at + 1 + size > data.size())
            return false;
        strings.append(reinterpret_cast<const char*>(&data[at + 1]), size);
        at += 1 + size;
    }
    if (data.empty())
        return false;
    // The count is the room left, 0 once text is full. The data 3 "abc" 2 "de" adds "abcde" to an
    // empty text, or "abcd" when maxLength is 4; being cut short still counts as success.
    text.append(strings, 0, maxLength - std::min(maxLength, text.size()));
    return true;
}

} // namespace

DnsAddressReply DnsReadAddressReply(std::span<const std::uint8_t> reply,
                                    const DnsQuestion& question)
{
    DnsAddressReply result;
    result.Kind =
        ReadAnswers(reply, question,
                    [&](std::uint16_t type, std::uint16_t klass, std::span<const std::uint8_t> data,
                        bool& found) {
                        // Returning true passes over this record and goes on, so a CNAME ahead of
                        // the address does not end the walk.
                        if (type != DNS_TYPE_A || klass != DNS_CLASS_IN || data.size() != 4)
                            return true;
                        // Copied byte by byte in wire order, which leaves the value in network
                        // byte order on any host.
                        auto* bytes = reinterpret_cast<std::uint8_t*>(&result.Address);
                        for (int i = 0; i < 4; ++i)
                            bytes[i] = data[i];
                        found = true;
                        // The first address is enough, so the walk ends here.
                        return false;
                    });
    return result;
}

namespace {

constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeSoa = 6;
constexpr std::size_t kSoaMinimumSize = 4; // MINIMUM, the last field of an SOA record's data

// A record's data is kept as a place in the reply, not as a copy, because a name inside it may
// point back to earlier parts of the message. The fields hold good only after ReadRecord returned
// true.
struct RecordView {
    std::string Owner;
    std::uint16_t Type = 0;
    std::uint16_t Class = 0;
    std::uint32_t Ttl = 0;
    std::size_t DataPosition = 0;
    std::uint16_t DataLength = 0;
};

std::uint32_t GetU32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(DnsGetU16(at)) << 16 | DnsGetU16(at + 2);
}

// The record at position; false when it is malformed or runs past the reply.
bool ReadRecord(std::span<const std::uint8_t> reply, std::size_t& position, RecordView& record)
{
    const int ownerLength = DnsExpandName(reply, position, record.Owner);
    if (ownerLength < 0)
        return false;
    // position moves on even when a later check fails, so after false the caller must stop and not
    // read from it.
    position += static_cast<std::size_t>(ownerLength);
    if (position + kRecordFixedSize > reply.size())
        return false;
    record.Type = DnsGetU16(&reply[position]);
    record.Class = DnsGetU16(&reply[position + 2]);
    // RFC 2181: a TTL with the top bit set counts as 0.
    const std::uint32_t ttl = GetU32(&reply[position + 4]);
    record.Ttl = ttl > 0x7FFFFFFFu ? 0 : ttl;
    record.DataLength = DnsGetU16(&reply[position + 8]);
    record.DataPosition = position + kRecordFixedSize;
    position = record.DataPosition + record.DataLength;
    // Equality is allowed: the last record may end exactly where the reply does.
    return position <= reply.size();
}

// The negative TTL of RFC 2308 from the first SOA record of the authority section.
void ReadNegativeTtl(std::span<const std::uint8_t> reply, std::size_t position,
                     DnsAddressAnswer& answer)
{
    RecordView record;
    // position must already stand at the first authority record, so the caller comes here only
    // after reading every answer. Without a usable SOA the answer is left as it was.
    for (unsigned authority = DnsGetU16(&reply[DNS_OFFSET_NSCOUNT]); authority > 0; --authority) {
        if (!ReadRecord(reply, position, record))
            return;
        if (record.Type == kTypeSoa && record.Class == DNS_CLASS_IN &&
            record.DataLength >= kSoaMinimumSize) {
            // Counting back from the end of the data avoids parsing the two names at its start:
            // for 40 bytes of data at 100, MINIMUM is read at 136. The smaller value wins, so a
            // record TTL of 3600 with a minimum of 300 gives 300.
            const std::uint32_t minimum =
                GetU32(&reply[record.DataPosition + record.DataLength - kSoaMinimumSize]);
            answer.Ttl = std::min(record.Ttl, minimum);
            answer.Cacheable = true;
            return;
        }
    }
}

} // namespace

DnsAddressAnswer DnsReadAddressAnswer(std::span<const std::uint8_t> reply,
                                      const DnsQuestion& question)
{
    DnsAddressAnswer answer;
    std::size_t position = 0;
    if (const auto kind = ReadReplyHead(reply, question, position)) {
        answer.Kind = *kind;
        if (answer.Kind == DnsReplyKind::NotAnAnswer)
            return answer;
    }
    // Taken before the return for a failure, so the caller learns of a truncated reply in that
    // case too.
    answer.Truncated = (DnsGetU16(&reply[DNS_OFFSET_FLAGS]) & DNS_FLAG_TC) != 0;
    if (answer.Kind == DnsReplyKind::Failure)
        return answer;
    answer.NameMissing = answer.Kind == DnsReplyKind::NoAddress;

    // The name whose records count now; each CNAME moves it on. The answers are read once, in
    // order, so an alias must come before the records of its target for those to be used.
    std::string current = question.Name;
    if (!current.empty() && current.back() == '.')
        current.pop_back();
    // The smallest TTL along the chain decides: an alias with 60 leading to an address with 300
    // gives 60, since the result is no longer valid than its shortest-lived link.
    std::uint32_t leastTtl = 0xFFFFFFFFu;
    RecordView record;
    bool complete = true;
    for (unsigned answers = DnsGetU16(&reply[DNS_OFFSET_ANCOUNT]); answers > 0; --answers) {
        if (!ReadRecord(reply, position, record)) {
            complete = false;
            break;
        }
        // Records of other names are passed over, not treated as an error.
        if (record.Class != DNS_CLASS_IN || !EqualNoCase(record.Owner, current))
            continue;
        if (record.Type == kTypeCname) {
            std::string target;
            // The range ends with this record's data, so the target cannot run on into the next
            // record, yet it still holds everything before it for pointers to reach.
            if (DnsExpandName(reply.first(record.DataPosition + record.DataLength),
                              record.DataPosition, target) < 0) {
                complete = false;
                break;
            }
            current = std::move(target);
            leastTtl = std::min(leastTtl, record.Ttl);
        } else if (record.Type == DNS_TYPE_A && record.DataLength == 4) {
            std::uint32_t address = 0;
            auto* bytes = reinterpret_cast<std::uint8_t*>(&address);
            for (std::size_t i = 0; i < 4; ++i)
                bytes[i] = reply[record.DataPosition + i];
            answer.Addresses.push_back(address);
            leastTtl = std::min(leastTtl, record.Ttl);
        }
    }
    if (!answer.Addresses.empty()) {
        answer.Kind = DnsReplyKind::Address;
        // An address outweighs a name error in the header.
        answer.NameMissing = false;
        answer.Ttl = leastTtl;
        // A cut answer may lack records of the chain: used, but not kept.
        answer.Cacheable = complete && !answer.Truncated;
        return answer;
    }
    // Covers a name error as well as a name without an address; from here on only NameMissing
    // tells the two apart.
    answer.Kind = DnsReplyKind::NoAddress;
    // Only a full walk through the answers leaves position at the authority section, so a reply
    // that was cut short gets no negative TTL.
    if (complete && !answer.Truncated)
        ReadNegativeTtl(reply, position, answer);
    return answer;
}

DnsTextReply DnsReadTextReply(std::span<const std::uint8_t> reply, const DnsQuestion& question,
                              std::size_t maxLength)
{
    DnsTextReply result;
    result.Kind = ReadAnswers(reply, question,
                              [&](std::uint16_t type, std::uint16_t klass,
                                  std::span<const std::uint8_t> data, bool& found) {
                                  // Unlike in the address reader, a record of another kind ends
                                  // the walk here. The strings of TXT records before it are kept
                                  // and still count as found.
                                  if (type != DNS_TYPE_TXT || klass != DNS_CLASS_IN ||
                                      !AppendTextStrings(data, result.Text, maxLength))
                                      return false;
                                  found = true;
                                  return true;
                              });
    // Address stands for "found" here too: ReadAnswers has one kind for a hit, whatever type was
    // asked for.
    if (result.Kind != DnsReplyKind::Address)
        result.Text.clear();
    return result;
}

/*
 * Checks the reading and writing of DNS messages on byte arrays built by hand, without a socket.
 * Names come first: they are expanded from wire form, following compression pointers, and written
 * with pointers to names that a DnsCompressionTable remembers by offset. Records, queries and
 * replies build on this, and many of them point to offset 12, the first byte after the header.
 * Malformed input must give -1, an empty result or a reply kind that says why nothing was read,
 * and a failed write must leave the table unchanged.
 */
#include "platform/DnsMessage.h"

#include "platform/DnsTestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dnstest::B;
using dnstest::Bytes;
using dnstest::Cat;

Bytes Wire(const std::string& dotted)
{
    Bytes out;
    std::size_t pos = 0;
    while (pos < dotted.size()) {
        std::size_t dot = dotted.find('.', pos);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(static_cast<std::uint8_t>(dot - pos));
        out.insert(out.end(), dotted.begin() + static_cast<long>(pos),
                   dotted.begin() + static_cast<long>(dot));
        pos = dot + 1;
    }
    out.push_back(0);
    return out;
}

// The counts stay zero, as the name functions are given offsets and not records. What follows
// starts at offset 12, which is why 12 appears in so many rows.
Bytes Header() { return Bytes(DNS_HEADER_SIZE, 0); }

TEST(DnsMessage, ExpandNameTable)
{
    const Bytes longLabels = [] {
        Bytes b = Header();
        for (int i = 0; i < 17; ++i) { // 17 labels of 63: 1087 characters of text
            // 63 is the longest label allowed, so each label is valid by itself and only the total
            // length can cause the refusal.
            b.push_back(63);
            b.insert(b.end(), 63, 'a');
        }
        b.push_back(0);
        return b;
    }();
    struct Row {
        const char* meaning;
        Bytes message;
        std::size_t position;
        // The bytes the name occupies at its position, not the bytes reached through a pointer, so
        // that a caller can step to the next field. In the "mail" row "example.com" fills offsets
        // 12 to 24; the name at 25 takes 1 + 4 bytes for its label and 2 for the pointer, 7 in
        // all. The value is -1 for a malformed name.
        int expected;
        std::string text;
    } rows[] = {
        {"plain name", Cat({Header(), Wire("www.example.com")}), 12, 17, "www.example.com"},
        {"root", Cat({Header(), B({0})}), 12, 1, ""},
        {"pointer after a label counts up to the pointer",
         Cat({Header(), Wire("example.com"), B({4, 'm', 'a', 'i', 'l', 0xC0, 12})}), 25, 7,
         "mail.example.com"},
        {"name that is only a pointer", Cat({Header(), Wire("a.b"), B({0xC0, 12})}), 17, 2, "a.b"},
        {"pointer to itself", Cat({Header(), B({0xC0, 12})}), 12, -1, ""},
        {"two pointers to each other", Cat({Header(), B({0xC0, 14, 0xC0, 12})}), 12, -1, ""},
        {"loop through a label", Cat({Header(), B({1, 'x', 0xC0, 12})}), 12, -1, ""},
        {"pointer past the end", Cat({Header(), B({0xC0, 200})}), 12, -1, ""},
        {"pointer into the header", Cat({Header(), B({0xC0, 2})}), 12, -1, ""},
        {"pointer forward", Cat({Header(), B({0xC0, 14, 1, 'a', 0})}), 12, -1, ""},
        {"pointer cut after its first byte", Cat({Header(), B({0xC0})}), 12, -1, ""},
        {"label runs past the end", Cat({Header(), B({5, 'a', 'b'})}), 12, -1, ""},
        {"label with nothing after it", Cat({Header(), B({2, 'a', 'b'})}), 12, -1, ""},
        {"reserved label type 0x40", Cat({Header(), B({0x41, 'a', 0})}), 12, -1, ""},
        {"reserved label type 0x80", Cat({Header(), B({0x81, 'a', 0})}), 12, -1, ""},
        {"position past the end", Cat({Header(), B({0})}), 13, -1, ""},
        {"dot inside a label is escaped", Cat({Header(), B({3, 'a', '.', 'b', 1, 'c', 0})}), 12, 7,
         "a\\.b.c"},
        {"backslash inside a label is escaped", Cat({Header(), B({3, 'a', '\\', 'b', 0})}), 12, 5,
         "a\\\\b"},
        {"text longer than 1024 characters", longLabels, 12, -1, ""},
    };
    for (const Row& row : rows) {
        // The old content must be replaced, which the root row shows by expecting an empty text.
        // After a failure the text is not checked, so callers should not count on its content.
        std::string text = "stale";
        EXPECT_EQ(row.expected, DnsExpandName(row.message, row.position, text)) << row.meaning;
        if (row.expected >= 0) {
            EXPECT_EQ(row.text, text) << row.meaning;
        }
    }
}

TEST(DnsMessage, CompressNameWritesPointersToNamesInTheTable)
{
    // The table knows only offset 12, the start of "example.com". The "com" inside it, at offset
    // 20, is not an entry, so the row with capital letters writes both of its labels out in full.
    // Letter case has to match here because a pointer would bring back the spelling of the stored
    // name.
    struct Row {
        const char* meaning;
        std::string text;
        bool compress;
        Bytes expected; // written at offset 30, after "example.com" at 12 (in the table)
    } rows[] = {
        {"suffix found", "www.example.com", true, B({3, 'w', 'w', 'w', 0xC0, 12})},
        {"whole name found", "example.com", true, B({0xC0, 12})},
        {"trailing dot names the same name", "example.com.", true, B({0xC0, 12})},
        {"case counts", "EXAMPLE.com", true,
         Cat({B({7}), Bytes{'E', 'X', 'A', 'M', 'P', 'L', 'E'}, B({3, 'c', 'o', 'm', 0})})},
        {"no compression", "www.example.com", false, Wire("www.example.com")},
        {"escaped dot stays in its label", "a\\.b.example.com", true,
         B({3, 'a', '.', 'b', 0xC0, 12})},
        {"root", "", true, B({0})},
    };
    for (const Row& row : rows) {
        // The header and the name fill 25 bytes, so offset 30 lies in the filler. Its value 0xEE
        // occurs in none of the expected results, so a byte left unwritten shows up.
        Bytes message = Cat({Header(), Wire("example.com"), Bytes(64, 0xEE)});
        DnsCompressionTable table;
        table.Reset(row.compress);
        table.Add(12);
        const int written = DnsCompressName(message, table, row.text, 30, 40);
        ASSERT_EQ(static_cast<int>(row.expected.size()), written) << row.meaning;
        EXPECT_EQ(row.expected, Bytes(message.begin() + 30, message.begin() + 30 + written))
            << row.meaning;
        std::string back;
        // Reading the name back must consume exactly the bytes written. The text is not compared,
        // since "example.com." comes back without its final dot.
        ASSERT_EQ(written, DnsExpandName(message, 30, back)) << row.meaning;
    }
}

TEST(DnsMessage, CompressNameRefusesMalformedTextAndLackOfRoomWithoutChangingTheTable)
{
    // The first four rows have plenty of room, so only the text can be at fault. The last two fail
    // on space alone: "abc.de" needs 1 + 3 + 1 + 2 + 1 = 8 bytes and gets 7, and "www" with a
    // pointer needs 4 + 2 = 6 and gets 5.
    struct Row {
        const char* meaning;
        std::string text;
        std::size_t space;
    } rows[] = {
        {"empty label", "a..b", 40},
        {"leading dot", ".a", 40},
        {"label of 64 bytes", std::string(64, 'x'), 100},
        {"dangling backslash", "ab\\", 40},
        {"one byte short", "abc.de", 7},
        {"no room for the pointer", "www.example.com", 5},
    };
    for (const Row& row : rows) {
        Bytes message = Cat({Header(), Wire("example.com"), Bytes(128, 0)});
        DnsCompressionTable table;
        table.Add(12);
        EXPECT_EQ(-1, DnsCompressName(message, table, row.text, 30, row.space)) << row.meaning;
        // A name given up halfway must not stay in the table, or later names would point to bytes
        // that were never completed.
        EXPECT_EQ(1u, table.Count) << row.meaning;
    }
}

TEST(DnsMessage, LaterNamesPointAtNamesWrittenBeforeThem)
{
    Bytes message(200, 0);
    // No Reset is called, so this also shows that a new table compresses.
    DnsCompressionTable table;
    // The name takes 5 + 8 + 4 + 1 = 18 bytes, so it ends at offset 29 and the next one can start
    // at 30. "mail" with its length byte fills 12 to 16, which puts "example.org" at 17.
    const int first = DnsCompressName(message, table, "mail.example.org", 12, 100);
    ASSERT_EQ(18, first);
    const int second = DnsCompressName(message, table, "www.example.org", 30, 100);
    // "www" then a pointer to "example.org" inside the first name (offset 17).
    EXPECT_EQ(B({3, 'w', 'w', 'w', 0xC0, 17}), Bytes(message.begin() + 30, message.begin() + 36));
    EXPECT_EQ(6, second);
}

TEST(DnsMessage, TableKeepsAtMostItsCapacityAndOnlyReachableOffsets)
{
    DnsCompressionTable table;
    // Additions beyond the capacity are dropped without an error. A name left out of the table
    // only costs compression later.
    for (std::size_t i = 0; i < 30; ++i)
        table.Add(12 + i);
    EXPECT_EQ(DnsCompressionTable::Capacity, table.Count);
    DnsCompressionTable far;
    // A pointer has 14 bits for its offset, so 0x3FFF is the furthest it can reach and 0x4000 is
    // the first offset to be refused.
    far.Add(0x4000);
    EXPECT_EQ(0u, far.Count);
}

TEST(DnsMessage, FindNameStopsOnLoopsAndReservedBytesInStoredNames)
{
    // The search is for "a.b". Each stored name that must fail begins with the matching label "a",
    // so the comparison goes on into the damaged part. The forward pointer would even spell "a.b"
    // if it were followed. In the last row "b" lies at 12, and the name at 15 is "a" with a
    // pointer back to it, so 15 is returned.
    struct Row {
        const char* meaning;
        Bytes message;
        std::size_t stored; // the table's one entry
        int expected;
    } rows[] = {
        {"stored name loops", Cat({Header(), B({1, 'a', 0xC0, 12})}), 12, -1},
        {"stored name has a reserved byte", Cat({Header(), B({1, 'a', 0x45, 0})}), 12, -1},
        {"stored name runs off the end", Cat({Header(), B({1, 'a', 5, 'b'})}), 12, -1},
        {"stored name pointing forward", Cat({Header(), B({1, 'a', 0xC0, 16, 1, 'b', 0})}), 12, -1},
        {"stored name through a pointer matches", Cat({Header(), B({1, 'b', 0, 1, 'a', 0xC0, 12})}),
         15, 15},
    };
    for (const Row& row : rows) {
        DnsCompressionTable table;
        table.Add(row.stored);
        EXPECT_EQ(row.expected, DnsFindName(row.message, table, "a.b")) << row.meaning;
    }
}

TEST(DnsMessage, RecordThatDoesNotFitLeavesTheTableAsItWas)
{
    Bytes message(64, 0);
    DnsCompressionTable table;
    DnsRecord record{DNS_TYPE_A, DNS_CLASS_IN, 60, {10, 0, 0, 1}};
    // The name needs 11 bytes and fits into 20, but the record does not. Whatever the name added
    // to the table has to be taken out again.
    EXPECT_EQ(-1, DnsWriteRecord(message, table, "host.test", record, 12, 20));
    EXPECT_EQ(0u, table.Count);
    // 11 bytes of name, 10 for type, class, TTL and data length, and 4 for the address: exactly
    // the 25 allowed. The bytes compared next start after the name, at 12 + 11 = 23.
    ASSERT_EQ(11 + 10 + 4, DnsWriteRecord(message, table, "host.test", record, 12, 25));
    EXPECT_EQ(B({0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 1}),
              Bytes(message.begin() + 23, message.begin() + 37));
}

// The question directly follows the header, so answers can name it with a pointer to offset 12.
// The answer count comes from the list, while qdcount is only written to the header and may differ
// from the single question present.
Bytes Reply(std::uint16_t id, std::uint16_t flags, const Bytes& question,
            std::initializer_list<Bytes> answers, int qdcount = 1)
{
    Bytes out = Header();
    DnsPutU16(&out[0], id);
    DnsPutU16(&out[2], flags);
    DnsPutU16(&out[4], static_cast<std::uint16_t>(qdcount));
    DnsPutU16(&out[6], static_cast<std::uint16_t>(answers.size()));
    out.insert(out.end(), question.begin(), question.end());
    for (const Bytes& a : answers)
        out.insert(out.end(), a.begin(), a.end());
    return out;
}

TEST(DnsMessage, AddressReplyIsReadOnlyWhenItAnswersTheQuestion)
{
    // The case differs from the question sent back on purpose: names in a reply are matched
    // without regard to case, unlike those in the compression table.
    const DnsQuestion asked{0x1234, "Host.Example"};
    const Bytes question = Cat({Wire("host.example"), B({0, 1, 0, 1})});
    // A pointer to the question's name, type 1, class 1, a TTL of 60, a length of 4 and 10.0.0.7.
    // The address is returned in network byte order, which reads as 0x0700000A on a little-endian
    // machine.
    const Bytes a = B({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 7});
    const Bytes cname = Cat({B({0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 5}), Wire("cdn")});
    const Bytes aaaa = Cat({B({0xC0, 12, 0, 28, 0, 1, 0, 0, 0, 60, 0, 16}), Bytes(16, 1)});
    // The length says 4 but only two bytes follow. The next record is whole but says 5, so it must
    // be refused for its length and not for missing data.
    const Bytes cutA = B({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0});
    const Bytes wideA = B({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 5, 10, 0, 0, 7, 9});
    // In the flags, 0x8000 marks a response and the lowest four bits are the result: 0x8182 is a
    // server failure and 0x8183 means no such name. 0x0100 lacks the response bit, and 0x8900
    // carries another opcode. A reply that does not match the query is NotAnAnswer, whereas a
    // matching one without a usable address is NoAddress, even when its records are damaged.
    struct Row {
        const char* meaning;
        Bytes reply;
        DnsReplyKind kind;
        std::uint32_t address;
    } rows[] = {
        {"address", Reply(0x1234, 0x8180, question, {a}), DnsReplyKind::Address, 0x0700000A},
        {"after other records", Reply(0x1234, 0x8180, question, {cname, aaaa, a}),
         DnsReplyKind::Address, 0x0700000A},
        {"other id", Reply(0x1235, 0x8180, question, {a}), DnsReplyKind::NotAnAnswer, 0},
        {"not a response", Reply(0x1234, 0x0100, question, {a}), DnsReplyKind::NotAnAnswer, 0},
        {"other opcode", Reply(0x1234, 0x8900, question, {a}), DnsReplyKind::NotAnAnswer, 0},
        {"two questions", Reply(0x1234, 0x8180, question, {a}, 2), DnsReplyKind::NotAnAnswer, 0},
        {"other name", Reply(0x1234, 0x8180, Cat({Wire("evil.example"), B({0, 1, 0, 1})}), {a}),
         DnsReplyKind::NotAnAnswer, 0},
        {"other type", Reply(0x1234, 0x8180, Cat({Wire("host.example"), B({0, 28, 0, 1})}), {a}),
         DnsReplyKind::NotAnAnswer, 0},
        {"question cut", Reply(0x1234, 0x8180, Wire("host.example"), {}), DnsReplyKind::NotAnAnswer,
         0},
        {"no such name", Reply(0x1234, 0x8183, question, {}), DnsReplyKind::NoAddress, 0},
        {"server failure", Reply(0x1234, 0x8182, question, {}), DnsReplyKind::Failure, 0},
        {"no address record", Reply(0x1234, 0x8180, question, {cname}), DnsReplyKind::NoAddress, 0},
        {"address record cut", Reply(0x1234, 0x8180, question, {cutA}), DnsReplyKind::NoAddress, 0},
        {"address of the wrong length", Reply(0x1234, 0x8180, question, {wideA}),
         DnsReplyKind::NoAddress, 0},
        {"more answers promised than sent", Reply(0x1234, 0x8180, question, {cname, cname}),
         DnsReplyKind::NoAddress, 0},
        {"too short for a header", B({0x12, 0x34, 0x81}), DnsReplyKind::NotAnAnswer, 0},
    };
    for (Row& row : rows) {
        // Reply counts the answers it is given, so the last record is cut off afterwards and the
        // header still promises two. The row is found by its text, which must stay the same in
        // both places.
        if (std::string(row.meaning) == "more answers promised than sent")
            row.reply.resize(row.reply.size() - cname.size());
        const DnsAddressReply got = DnsReadAddressReply(row.reply, asked);
        EXPECT_EQ(row.kind, got.Kind) << row.meaning;
        EXPECT_EQ(row.address, got.Address) << row.meaning;
    }
}

TEST(DnsMessage, TextReplyJoinsTheStringsOfTheLeadingTxtRecords)
{
    const DnsQuestion asked{0x4321, "5.113.0.203.bl.test", DNS_TYPE_TXT};
    const Bytes question = Cat({Wire("5.113.0.203.bl.test"), B({0, 16, 0, 1})});
    // Wraps data in a TXT record that names the question. The length is written as a zero and one
    // byte, so the data must stay below 256 bytes.
    auto txt = [](const Bytes& data) {
        Bytes record = B({0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 60, 0, static_cast<int>(data.size())});
        record.insert(record.end(), data.begin(), data.end());
        return record;
    };
    // One record with two strings, "spam" and " is". The strings are joined with nothing between
    // them, so the spaces in the result come from the data.
    const Bytes spam = txt(Cat({B({4}), Bytes{'s', 'p', 'a', 'm'}, B({3}), Bytes{' ', 'i', 's'}}));
    const Bytes more = txt(Cat({B({5}), Bytes{' ', 'h', 'e', 'r', 'e'}}));
    const Bytes empty = txt({});
    // The string claims 9 bytes but its record holds one. Reading stops there, so the valid record
    // that follows it in the row is not used either.
    const Bytes overrun = txt(B({9, 'x'}));
    const Bytes a = B({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 2});
    // DnsReplyKind::Address here means that some text was found. Reading takes TXT records from
    // the front and stops at the first that is of another type or empty, keeping what it has; if
    // nothing was read by then, the kind is NoAddress. The limit counts characters across records,
    // so 6 cuts "spam is here" to "spam i".
    struct Row {
        const char* meaning;
        Bytes reply;
        std::size_t maxLength;
        DnsReplyKind kind;
        const char* text;
    } rows[] = {
        {"strings of two records", Reply(0x4321, 0x8180, question, {spam, more}), 100,
         DnsReplyKind::Address, "spam is here"},
        {"cut at the limit", Reply(0x4321, 0x8180, question, {spam, more}), 6,
         DnsReplyKind::Address, "spam i"},
        {"up to a record of another type", Reply(0x4321, 0x8180, question, {spam, a, more}), 100,
         DnsReplyKind::Address, "spam is"},
        {"up to a record without strings", Reply(0x4321, 0x8180, question, {spam, empty, more}),
         100, DnsReplyKind::Address, "spam is"},
        {"a string running past its record", Reply(0x4321, 0x8180, question, {overrun, more}), 100,
         DnsReplyKind::NoAddress, ""},
        {"another type first", Reply(0x4321, 0x8180, question, {a, spam}), 100,
         DnsReplyKind::NoAddress, ""},
        {"no such name", Reply(0x4321, 0x8183, question, {}), 100, DnsReplyKind::NoAddress, ""},
        {"an A question's answer",
         Reply(0x4321, 0x8180, Cat({Wire("5.113.0.203.bl.test"), B({0, 1, 0, 1})}), {spam}), 100,
         DnsReplyKind::NotAnAnswer, ""},
        {"other id", Reply(0x4322, 0x8180, question, {spam}), 100, DnsReplyKind::NotAnAnswer, ""},
    };
    for (const Row& row : rows) {
        const DnsTextReply got = DnsReadTextReply(row.reply, asked, row.maxLength);
        EXPECT_EQ(row.kind, got.Kind) << row.meaning;
        EXPECT_EQ(row.text, got.Text) << row.meaning;
    }
}

// 30 labels of nine letters: 301 bytes in wire form, more than a name may have.
std::string LongName()
{
    // Each label is short enough by itself, so only the limit of 255 bytes for a whole name can
    // cause the refusal.
    std::string name;
    for (int i = 0; i < 30; ++i)
        name += "abcdefghi.";
    return name;
}

TEST(DnsMessage, QueryEncodesOneQuestionWithRecursionDesired)
{
    // The id is written high byte first, 0x0100 asks for recursion and the count is one question.
    // The final dot adds nothing to the wire form, and without a given type the question is for an
    // A record.
    const Bytes query = DnsEncodeQuery(DnsQuestion{0xBEEF, "a.example."});
    EXPECT_EQ(Cat({B({0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}), Wire("a.example"),
                   B({0, 1, 0, 1})}),
              query);
    // A refused name gives an empty message instead of a partial one. The root "." is refused as
    // well, although it is a valid name when read from a message.
    for (const std::string& bad :
         {std::string(), std::string("."), std::string("a..b"), std::string(64, 'x'), LongName()})
        EXPECT_TRUE(DnsEncodeQuery(DnsQuestion{1, bad}).empty()) << bad;
}

} // namespace

/*
 * Feeds hand-made DNS queries to the answer builder and compares its replies byte by byte. Small
 * helpers assemble header, name and question; Answer places a query in a larger buffer, lets the
 * builder write the reply over it, and returns the reply with the names the resolver was asked
 * for. A fake resolver with a fixed list of names takes the place of real lookups, so each test
 * depends on its own bytes alone.
 */
#include "relay/DnsAnswer.h"

#include "platform/DnsTestBytes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using dnstest::B;
using dnstest::Bytes;
using dnstest::Cat;

// Encodes a name as DNS carries it: each label behind its length byte, then a zero byte.
// {"mailhost", "lan"} becomes 8, "mailhost", 3, "lan", 0, which is 14 bytes. Labels are not
// checked, so they must stay within the 63 bytes that DNS allows.
Bytes Wire(std::initializer_list<std::string> labels)
{
    Bytes out;
    for (const std::string& label : labels) {
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return out;
}

// Builds the 12-byte header with the fixed id AB CD, which replies must repeat. Flags are split
// high byte first, so 0x8180 becomes 81 80; each count fills only the low byte of its field and
// must stay below 256.
Bytes Header(int flags, int qd = 1, int an = 0, int ns = 0, int ar = 0)
{
    return B({0xAB, 0xCD, flags >> 8, flags & 0xFF, 0, qd, 0, an, 0, ns, 0, ar});
}

Bytes TypeClass(int type, int klass) { return B({type >> 8, type & 0xFF, 0, klass}); }

const Bytes kMailhost = Wire({"mailhost", "lan"});
// The first octet sits in the lowest byte, C0 = 192, as a little-endian host reads an address in
// network byte order. By the same rule 0x0900000A below is 10.0.0.9.
constexpr std::uint32_t kMailhostAddress = 0x0701A8C0; // 192.168.1.7

// What the fake resolver finds for each name (any other does not exist); every call is
// recorded.
struct FakeResolver {
    // The key "a\\.b.lan" holds one backslash: a dot inside a label arrives escaped, so the name
    // cannot be taken for one with the three labels a, b and lan.
    std::map<std::string, NameLookupResult> known{
        {"mailhost.lan", {NameLookup::Address, kMailhostAddress}},
        {"a\\.b.lan", {NameLookup::Address, 0x0900000A}},
        {"v6only.lan", {NameLookup::NoAddress, 0}},
        {"unreachable.lan", {NameLookup::Failure, 0}},
        {"busy.lan", {NameLookup::Refused, 0}}};
    std::vector<std::string> asked;
};

struct Outcome {
    int length = 0;
    Bytes reply;
    std::vector<std::string> asked;
};

// bufferSize is the whole room for the reply and must be at least the size of the query, which is
// copied into the buffer first.
Outcome Answer(const Bytes& query, std::size_t bufferSize = 4096)
{
    FakeResolver resolver;
    DnsAnswerContext context;
    context.Resolve = [&](const std::string& name) {
        resolver.asked.push_back(name);
        auto it = resolver.known.find(name);
        return it == resolver.known.end() ? NameLookupResult{NameLookup::NoSuchName, 0}
                                          : it->second;
    };
    // Left-overs of an earlier datagram behind the query must not leak into the reply.
    Bytes buffer(bufferSize, 0xEE);
    std::copy(query.begin(), query.end(), buffer.begin());
    Outcome out;
    // Query and reply share the buffer, so the builder has to read what it needs of the question
    // before it writes over it.
    out.length = BuildDnsAnswer(context, buffer.data(), query.size(), bufferSize);
    // The clamp keeps the range valid if a negative length is returned; the length itself is still
    // compared by the tests.
    out.reply.assign(buffer.begin(), buffer.begin() + std::max(out.length, 0));
    out.asked = resolver.asked;
    return out;
}

// The A record as the builder writes it: pointer to the question, IN, TTL 0, 4 bytes.
const Bytes kMailhostRecord = B({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 192, 168, 1, 7});

// Reply flags read as a sum: 0x8000 marks a response, 0x0100 is RD copied from the query, 0x0080
// is RA, and the low four bits are the result code. So 0x8183 is a normal reply with code 3, no
// such name, and 0x8080 is one with RD cleared.
TEST(DnsAnswer, RepliesTable)
{
    const Bytes aQuery = Cat({Header(0x0100), kMailhost, TypeClass(1, 1)});
    // Pointers count from the start of the header, so the question begins at 12. The forward
    // pointer aims at 18: two bytes of pointer and four of type and class come before it. In the
    // row with labels that run on, offset 13 holds 5, so that label covers 14 to 18; the bytes at
    // 19 and 21 then each read as a label of length 1, and the closing zero is found only at 23,
    // behind the question's end at 22.
    struct Row {
        const char* meaning;
        Bytes query;
        Bytes expected; // empty: no reply
    } rows[] = {
        {"A of a known name", aQuery,
         Cat({Header(0x8180, 1, 1), kMailhost, TypeClass(1, 1), kMailhostRecord})},
        {"ANY type gets the A record", Cat({Header(0x0100), kMailhost, TypeClass(255, 1)}),
         Cat({Header(0x8180, 1, 1), kMailhost, TypeClass(255, 1), kMailhostRecord})},
        {"ANY class gets the A record", Cat({Header(0x0100), kMailhost, TypeClass(1, 255)}),
         Cat({Header(0x8180, 1, 1), kMailhost, TypeClass(1, 255), kMailhostRecord})},
        {"AAAA: empty answer", Cat({Header(0x0100), kMailhost, TypeClass(28, 1)}),
         Cat({Header(0x8180), kMailhost, TypeClass(28, 1)})},
        {"MX: empty answer", Cat({Header(0x0100), kMailhost, TypeClass(15, 1)}),
         Cat({Header(0x8180), kMailhost, TypeClass(15, 1)})},
        {"PTR: empty answer", Cat({Header(0x0100), kMailhost, TypeClass(12, 1)}),
         Cat({Header(0x8180), kMailhost, TypeClass(12, 1)})},
        {"class CHAOS: empty answer", Cat({Header(0x0100), kMailhost, TypeClass(1, 3)}),
         Cat({Header(0x8180), kMailhost, TypeClass(1, 3)})},
        {"zone transfer: empty answer and RD cleared",
         Cat({Header(0x0100), kMailhost, TypeClass(252, 1)}),
         Cat({Header(0x8080), kMailhost, TypeClass(252, 1)})},
        {"unknown name: no such name, no answer",
         Cat({Header(0x0100), Wire({"nowhere", "lan"}), TypeClass(1, 1)}),
         Cat({Header(0x8183), Wire({"nowhere", "lan"}), TypeClass(1, 1)})},
        {"unknown name asked for another type: no such name",
         Cat({Header(0x0100), Wire({"nowhere", "lan"}), TypeClass(28, 1)}),
         Cat({Header(0x8183), Wire({"nowhere", "lan"}), TypeClass(28, 1)})},
        {"a name without an IPv4 address: empty answer",
         Cat({Header(0x0100), Wire({"v6only", "lan"}), TypeClass(1, 1)}),
         Cat({Header(0x8180), Wire({"v6only", "lan"}), TypeClass(1, 1)})},
        {"a name that could not be looked up: server failure",
         Cat({Header(0x0100), Wire({"unreachable", "lan"}), TypeClass(1, 1), B({7})}),
         Cat({Header(0x8182), Wire({"unreachable", "lan"}), TypeClass(1, 1)})},
        {"a question refused: refused, RD kept",
         Cat({Header(0x0100), Wire({"busy", "lan"}), TypeClass(1, 1)}),
         Cat({Header(0x8185), Wire({"busy", "lan"}), TypeClass(1, 1)})},
        {"a response: no reply", Cat({Header(0x8180), kMailhost, TypeClass(1, 1)}), {}},
        {"shorter than a header: no reply", B({0xAB, 0xCD, 1, 0}), {}},
        {"inverse query echoed with QR and RA, RCODE cleared",
         Cat({Header(0x0805, 3, 2, 1, 1), B({1, 2, 3})}),
         Cat({Header(0x8880, 3, 2, 1, 1), B({1, 2, 3})})},
        {"two questions: format error, counts zeroed",
         Cat({Header(0x0100, 2), kMailhost, TypeClass(1, 1), kMailhost, TypeClass(1, 1)}),
         Cat({Header(0x8181, 0), kMailhost, TypeClass(1, 1), kMailhost, TypeClass(1, 1)})},
        {"an additional record: format error, counts zeroed",
         Cat({Header(0x0100, 1, 0, 0, 1), kMailhost, TypeClass(1, 1), B({0, 0, 41, 16, 0})}),
         Cat({Header(0x8181, 0), kMailhost, TypeClass(1, 1), B({0, 0, 41, 16, 0})})},
        {"name pointing at itself: format error, counts kept",
         Cat({Header(0x0100), B({0xC0, 12}), TypeClass(1, 1)}),
         Cat({Header(0x8181), B({0xC0, 12}), TypeClass(1, 1)})},
        {"name pointing forward (answers would overwrite its target): format error",
         Cat({Header(0x0100), B({0xC0, 18}), TypeClass(1, 1), kMailhost}),
         Cat({Header(0x8181), B({0xC0, 18}), TypeClass(1, 1), kMailhost})},
        // The pointer leads back into the first label, whose bytes read as a label that runs
        // over the pointer, type and class into the bytes behind the question.
        {"name whose labels run on past the question: format error",
         Cat({Header(0x0100), B({3, 5, 'a', 'b', 0xC0, 13}), TypeClass(1, 1), B({7, 0})}),
         Cat({Header(0x8181), B({3, 5, 'a', 'b', 0xC0, 13}), TypeClass(1, 1), B({7, 0})})},
        {"type and class cut: format error", Cat({Header(0x0100), kMailhost, B({0, 1, 0})}),
         Cat({Header(0x8181), kMailhost, B({0, 1, 0})})},
        {"a '.' inside a label is resolved escaped",
         Cat({Header(0x0100), Wire({"a.b", "lan"}), TypeClass(1, 1)}),
         Cat({Header(0x8180, 1, 1), Wire({"a.b", "lan"}), TypeClass(1, 1),
              B({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 10, 0, 0, 9})})},
        {"bytes after the question are not echoed", Cat({aQuery, B({7, 7})}),
         Cat({Header(0x8180, 1, 1), kMailhost, TypeClass(1, 1), kMailhostRecord})},
    };
    for (const Row& row : rows) {
        const Outcome got = Answer(row.query);
        // No reply must mean a length of exactly 0, since an empty expected value has size 0.
        EXPECT_EQ(static_cast<int>(row.expected.size()), got.length) << row.meaning;
        EXPECT_EQ(row.expected, got.reply) << row.meaning;
    }
}

// The query takes 30 bytes and the A record 16, so 46 are needed. With 45 or fewer the record is
// left out whole, the answer count stays 0 and 0x0200 (truncated) joins 0x8180 to give 0x8380.
TEST(DnsAnswer, AnswerThatDoesNotFitSetsTruncation)
{
    const Bytes query = Cat({Header(0x0100), kMailhost, TypeClass(1, 1)});
    for (std::size_t room : {0u, 10u, 15u}) {
        const Outcome got = Answer(query, query.size() + room);
        EXPECT_EQ(Cat({Header(0x8380), kMailhost, TypeClass(1, 1)}), got.reply) << room;
    }
    EXPECT_EQ(static_cast<int>(query.size() + 16), Answer(query, query.size() + 16).length);
}

// A question for AAAA still reaches the resolver, because whether the name exists decides between
// an empty answer and "no such name". Flags 0x0900 carry operation 1 in addition to RD.
TEST(DnsAnswer, ResolverIsAskedOnlyForReadableStandardQuestions)
{
    struct Row {
        const char* meaning;
        Bytes query;
        std::vector<std::string> asked;
    } rows[] = {
        {"standard question", Cat({Header(0x0100), kMailhost, TypeClass(28, 1)}), {"mailhost.lan"}},
        {"inverse query", Cat({Header(0x0900), kMailhost, TypeClass(1, 1)}), {}},
        {"response", Cat({Header(0x8100), kMailhost, TypeClass(1, 1)}), {}},
        {"looping name", Cat({Header(0x0100), B({0xC0, 12}), TypeClass(1, 1)}), {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.asked, Answer(row.query).asked) << row.meaning;
}

// Rows give class first, then type. 255 matches anything in either place, while type 252, a zone
// transfer, does not select the A record.
TEST(DnsAnswer, RecordWantedByClassAndType)
{
    const DnsRecord a{DNS_TYPE_A, DNS_CLASS_IN, 0, {1, 2, 3, 4}};
    struct Row {
        std::uint16_t klass, type;
        int expected;
    } rows[] = {{1, 1, 1}, {255, 1, 1}, {1, 255, 1}, {255, 255, 1},
                {3, 1, 0}, {1, 28, 0},  {1, 252, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, DnsRecordWanted(a, row.klass, row.type))
            << row.klass << "/" << row.type;
}

} // namespace

// The NTLM messages that the acceptor hands to the mechanism: a missing version field is added,
// everything else passes as it came.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/GssNtlmAcceptor.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The three header parts of a field lie together: a 2-byte length at offsetPosition - 4, the same
// length again at offsetPosition - 2, then the 4-byte offset.
struct Field {
    std::size_t offsetPosition; // where the field's offset lies; its length is 4 bytes before
    std::string data;           // empty: a field of length 0
};

// Writes low byte first, in place: 0x0103 becomes 03 01. Both bytes must already exist in m, as
// nothing here grows it.
void Put16(Bytes& m, std::size_t at, std::uint32_t v)
{
    m[at] = static_cast<unsigned char>(v & 0xFF);
    m[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// The low half goes first, so 0xA2088207 is stored as 07 82 08 A2.
void Put32(Bytes& m, std::size_t at, std::uint32_t v)
{
    Put16(m, at, v & 0xFFFF);
    Put16(m, at + 2, v >> 16);
}

std::uint32_t Get32(const Bytes& m, std::size_t at)
{
    // The top byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<std::uint32_t>(m[at + 3]) << 24;
}

// A message of the given type: the header (with the version field when withVersion), then the
// fields' data in order. emptyOffset is what a field of length 0 names as its offset.
Bytes Message(unsigned char type, std::size_t headerSize, bool withVersion,
              const std::vector<Field>& fields, std::uint32_t emptyOffset = 0)
{
    // The payload starts right after the header, 8 bytes later with a version field: at 64 or 72
    // for a 64-byte header.
    std::size_t start = headerSize + (withVersion ? 8 : 0);
    Bytes m(start, 0);
    const char signature[] = "NTLMSSP";
    // Eight bytes are copied from a seven-letter text, so the closing NUL is part of the
    // signature.
    std::copy(signature, signature + 8, m.begin());
    Put32(m, 8, type);
    // The flags lie at a different place in each message type. Their value is the same with and
    // without the version field, so the two forms differ only in layout.
    Put32(m, type == 1 ? 12 : type == 2 ? 20 : 60, 0xA2088207); // flags
    if (withVersion) {
        const unsigned char version[8] = {6, 1, 0xB1, 0x1D, 0, 0, 0, 15};
        std::copy(version, version + 8, m.begin() + static_cast<std::ptrdiff_t>(headerSize));
    }
    // Each offset is the message size just before the data is appended, so the fields lie back to
    // back in list order, whatever the order of their header positions.
    for (const Field& f : fields) {
        Put16(m, f.offsetPosition - 4, static_cast<std::uint32_t>(f.data.size()));
        Put16(m, f.offsetPosition - 2, static_cast<std::uint32_t>(f.data.size()));
        Put32(m, f.offsetPosition,
              f.data.empty() ? emptyOffset : static_cast<std::uint32_t>(m.size()));
        m.insert(m.end(), f.data.begin(), f.data.end());
    }
    return m;
}

// The explicit lengths keep the NUL bytes of the two-byte characters; without them each text would
// end after its first letter. The data adds up to 66 bytes, so the message is 130 bytes long, or
// 138 with the version field.
const std::vector<Field> kAuthenticateFields = {
    {16, std::string(24, 'L')},           {24, std::string(24, 'N')},
    {32, std::string("C\0O\0R\0P\0", 8)}, {40, std::string("b\0o\0b\0", 6)},
    {48, std::string("W\0S\0", 4)},       {56, ""}};

Bytes Authenticate(bool withVersion, std::uint32_t emptyOffset = 0)
{
    return Message(3, 64, withVersion, kAuthenticateFields, emptyOffset);
}

// 16 MIC bytes after the version field push the payload to 88.
Bytes WithMic(Bytes m)
{
    // Position 72 is the end of the 64-byte header plus the version field, so m must have been
    // built with one. Offsets of fields with data grow by 16 to follow it, the first from 72 to
    // 88; the empty field keeps its offset.
    m.insert(m.begin() + 72, 16, 'M');
    for (const Field& f : kAuthenticateFields) {
        if (!f.data.empty())
            Put32(m, f.offsetPosition, Get32(m, f.offsetPosition) + 16);
    }
    return m;
}

// Works on its own copy, so one message can be the base of several damaged ones. All four bytes at
// the position are replaced.
Bytes Changed(Bytes m, std::size_t at, std::uint32_t value)
{
    Put32(m, at, value);
    return m;
}

// Cuts the message without correcting its header, whose fields may then name bytes that are gone.
Bytes Truncated(Bytes m, std::size_t length)
{
    m.resize(length);
    return m;
}

// The expected bytes are those of the whole output, so an input that has to pass untouched appears
// twice. The text is printed when the comparison fails.
struct VersionFieldCase {
    const char* what;
    Bytes input;
    Bytes expected;
};

std::vector<VersionFieldCase> Cases()
{
    Bytes negotiate = Message(1, 32, false, {});
    Bytes negotiateWithVersion = Message(1, 32, true, {});
    // Without a version field the mechanism reads zeros there.
    Bytes negotiatePadded = negotiate;
    negotiatePadded.resize(40, 0);

    // The names lie at 32 and 36. Eight zeros inserted at 32 push them to 40 and 44, which the two
    // header offsets must then name.
    Bytes named = Message(1, 32, false, {{20, "CORP"}, {28, "WS01"}});
    Bytes namedShifted = Message(1, 32, false, {{20, "CORP"}, {28, "WS01"}});
    namedShifted.insert(namedShifted.begin() + 32, 8, 0);
    Put32(namedShifted, 20, 40);
    Put32(namedShifted, 28, 44);

    Bytes authenticate = Authenticate(false);
    Bytes authenticateShifted = Authenticate(true);
    // Message already laid the payload out from 72; only the version bytes have to become zeros,
    // because that is what gets inserted. The empty field's offset of 0 stays 0 here.
    std::fill(authenticateShifted.begin() + 64, authenticateShifted.begin() + 72, 0);

    // An empty session key naming the end of the payload moves along with it.
    Bytes emptyAtEnd = Authenticate(false, static_cast<std::uint32_t>(authenticate.size()));
    Bytes emptyAtEndShifted = Authenticate(true, static_cast<std::uint32_t>(authenticate.size()));
    std::fill(emptyAtEndShifted.begin() + 64, emptyAtEndShifted.begin() + 72, 0);
    // Authenticate wrote the old end, 130, into the empty field again; the expected offset is the
    // new end, 138.
    Put32(emptyAtEndShifted, 56, static_cast<std::uint32_t>(authenticate.size() + 8));

    Bytes authenticateWithVersion = Authenticate(true);
    Bytes withMic = WithMic(authenticateWithVersion);
    Bytes challenge = Message(2, 48, false, {{44, std::string(8, 'T')}});

    Bytes badSignature = authenticate;
    // From here on each message breaks one rule, and the expected result is the input itself,
    // neither repaired nor dropped.
    badSignature[0] = 'X';
    Bytes beyondEnd = Changed(authenticate, 48, 5000);
    // Offset 56 lies inside the 64-byte header, where no payload can be.
    Bytes belowHeader = Changed(authenticate, 16, 56);
    // The low byte is still 3, so a check of that byte alone would take this for an authenticate
    // message.
    Bytes wideType = Changed(authenticate, 8, 0x103);

    return {
        {"negotiate without version: padded", negotiate, negotiatePadded},
        {"negotiate with names but no version: names moved", named, namedShifted},
        {"negotiate with version: unchanged", negotiateWithVersion, negotiateWithVersion},
        {"authenticate without version: field inserted, offsets moved", authenticate,
         authenticateShifted},
        {"authenticate whose empty field names the payload end", emptyAtEnd, emptyAtEndShifted},
        {"authenticate with version: unchanged", authenticateWithVersion, authenticateWithVersion},
        {"authenticate with version and MIC: unchanged", withMic, withMic},
        {"challenge: unchanged", challenge, challenge},
        {"wrong signature: unchanged", badSignature, badSignature},
        {"type in more than one byte: unchanged", wideType, wideType},
        {"field beyond the end: unchanged", beyondEnd, beyondEnd},
        {"field inside the header: unchanged", belowHeader, belowHeader},
        {"negotiate cut short: unchanged", Truncated(negotiate, 20), Truncated(negotiate, 20)},
        {"authenticate cut inside its header: unchanged", Truncated(authenticate, 60),
         Truncated(authenticate, 60)},
        {"signature alone: unchanged", Truncated(negotiate, 9), Truncated(negotiate, 9)},
    };
}

} // namespace

TEST(GssNtlmAcceptor, VersionFieldIsAddedWhereMissing)
{
    for (const VersionFieldCase& c : Cases()) {
        Bytes out = CGssNtlmAcceptor::WithVersionField(c.input.data(), c.input.size());
        EXPECT_EQ(c.expected, out) << c.what;
    }
}

// Follows the offsets as a reader of the message would, instead of comparing with a message built
// by hand. The field at 48, for example, has its data at 126 before and at 134 after.
TEST(GssNtlmAcceptor, ShiftedAuthenticateStillNamesItsFields)
{
    Bytes in = Authenticate(false);
    Bytes out = CGssNtlmAcceptor::WithVersionField(in.data(), in.size());
    // Stops the test on a wrong size, since the slices below are taken from out on the strength of
    // its length.
    ASSERT_EQ(in.size() + 8, out.size());
    // Position 56 is left out because that field is empty and has no data to compare.
    for (std::size_t at : {16u, 24u, 32u, 40u, 48u}) {
        std::size_t length = out[at - 4] | out[at - 3] << 8;
        std::size_t oldOffset = Get32(in, at);
        std::size_t newOffset = Get32(out, at);
        EXPECT_EQ(Bytes(in.begin() + static_cast<std::ptrdiff_t>(oldOffset),
                        in.begin() + static_cast<std::ptrdiff_t>(oldOffset + length)),
                  Bytes(out.begin() + static_cast<std::ptrdiff_t>(newOffset),
                        out.begin() + static_cast<std::ptrdiff_t>(newOffset + length)))
            << "field at " << at;
    }
}

// The second call pairs a null pointer with a length that would fit a message, so the length alone
// must not lead to a read.
TEST(GssNtlmAcceptor, NoTokenGivesNothing)
{
    EXPECT_TRUE(CGssNtlmAcceptor::WithVersionField(nullptr, 0).empty());
    EXPECT_TRUE(CGssNtlmAcceptor::WithVersionField(nullptr, 40).empty());
}

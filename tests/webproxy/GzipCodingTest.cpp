/*
 * Checks unpacking and packing of page bodies. GzipInflate accepts a gzip or zlib stream, plain or
 * in a chunk, and returns text; GzipDeflate writes a gzip stream into a buffer of the caller.
 * Compress uses zlib directly, so unpacking is tested against streams that GzipDeflate did not
 * make. The last test then joins the two in a round trip.
 */
#include "webproxy/GzipCoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// windowBits 15: zlib header, 31: gzip header.
std::string Compress(const std::string& data, int windowBits)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // One deflate call must finish the stream, so the buffer is sized for the worst case; with
    // less room it would not return Z_STREAM_END.
    std::string out(deflateBound(&s, data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The size line is hexadecimal: 26 bytes of data begin with "1a".
std::string ChunkOf(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}

TEST(GzipCoding, Inflate)
{
    const std::string page = "<html><head><title>Zipped</title></head><body>hello</body></html>";
    const std::string gzip = Compress(page, 31);
    // The last 8 bytes of a gzip stream are its checksum and length, so the case that cuts them
    // off still holds the whole page. A block that cannot be unpacked comes back as text up to a
    // zero byte, but a chunk whose size line is not hexadecimal, such as "zz", gives nothing.
    const struct {
        const char* meaning;
        std::string block;
        bool chunked;
        std::string expected;
    } cases[] = {
        {"gzip header recognised", gzip, false, page},
        {"zlib header recognised", Compress(page, 15), false, page},
        {"chunk-size line skipped", ChunkOf(gzip), true, page},
        {"chunk size limits the input", ChunkOf(gzip) + "0\r\n\r\n", true, page},
        {"not compressed: unchanged", "plain <b>text</b>", false, "plain <b>text</b>"},
        {"failure returns the block up to its first zero byte", std::string("ab\0cd", 5), false,
         "ab"},
        {"chunked block without a size gives nothing", "zz\r\n" + gzip, true, ""},
        {"only the start of a stream: what it holds", gzip.substr(0, gzip.size() - 8), false, page},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GzipInflate(c.block, c.chunked), c.expected) << c.meaning;
    }
}

TEST(GzipCoding, InflateCutsPiecesAtZeroBytes)
{
    // The length is given because the constructor would otherwise stop at the zero byte: 5 + 1 + 6
    // = 12.
    std::string withZero = std::string("first\0hidden", 12);
    EXPECT_EQ(GzipInflate(Compress(withZero, 31), false), "first");
}

TEST(GzipCoding, InflateStopsAtTheCeiling)
{
    // A small block that would expand to 8 MiB of text.
    std::string bomb = Compress(std::string(8 * 1024 * 1024, 'a'), 31);
    ASSERT_LT(bomb.size(), 65536u);
    std::string out = GzipInflate(bomb, false);
    // Reaching the limit is no failure: the text unpacked so far is returned, cut at exactly this
    // size.
    EXPECT_EQ(out.size(), MaxInflatedBytes);
    EXPECT_EQ(out.find_first_not_of('a'), std::string::npos);
}

TEST(GzipCoding, DeflateRoundTripAndCapacity)
{
    std::string input(40000, 'x');
    for (std::size_t i = 0; i < input.size(); i += 7) {
        input[i] = static_cast<char>('a' + i % 26);
    }
    std::vector<char> out(input.size() + 1024);
    // Goes in as the room in the buffer and comes back as the bytes written. The extra 1024 bytes
    // are needed because stored data plus header and trailer is larger than the input.
    std::size_t capacity = out.size();
    ASSERT_EQ(GzipDeflate(input, out.data(), capacity), 0);
    EXPECT_GT(capacity, input.size()) << "level 0 stores the bytes";
    EXPECT_EQ(GzipInflate(std::string(out.data(), capacity), false), input);

    // Half the input size can never hold stored bytes, so the call has to report failure.
    std::size_t tooSmall = input.size() / 2;
    EXPECT_EQ(GzipDeflate(input, out.data(), tooSmall), -1);

    // A new variable, since the first call changed capacity to the length of its result.
    std::size_t emptyCapacity = out.size();
    ASSERT_EQ(GzipDeflate("", out.data(), emptyCapacity), 0);
    EXPECT_EQ(GzipInflate(std::string(out.data(), emptyCapacity), false), "");
}

} // namespace

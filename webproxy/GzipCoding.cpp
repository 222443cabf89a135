/*
 * Runs single blocks through zlib in memory, keeping no state between calls. GzipInflate feeds its
 * input in steps and gathers the output up to a cap, falling back to the block as it came when
 * zlib reports an error. GzipDeflate writes stored data into the caller's buffer and fails when
 * that is too small.
 */
#include "webproxy/GzipCoding.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "core/UrlCoding.h"

namespace {

constexpr std::size_t kStep = 16384;
// Window bits for inflateInit2: 15 is the largest window, and adding 32 makes zlib detect a zlib
// or gzip header by itself.
constexpr int kZlibOrGzipWindow = 32 + 15;

std::string_view UpToZero(std::string_view bytes)
{
    return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

// The bytes after a leading chunk-size line, at most as many as the size says.
std::string_view SkipChunkSizeLine(std::string_view block)
{
    std::uint64_t size = 0;
    std::size_t i = 0;
    // Sixteen hex digits fill the 64 bits of size exactly, so it cannot overflow. "1a" gives 1 *
    // 16 + 10 = 26; the CR after it ends the number.
    for (; i < block.size() && i < 16; ++i) {
        char c = block[i];
        int digit = HexDigitValue(c);
        if (digit < 0) {
            break;
        }
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    std::size_t lineEnd = block.find('\n');
    if (lineEnd == std::string_view::npos) {
        return block;
    }
    std::string_view rest = block.substr(lineEnd + 1);
    return rest.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, rest.size())));
}

} // namespace

std::string GzipInflate(std::string_view block, bool chunked)
{
    std::string_view input = chunked ? SkipChunkSizeLine(block) : block;
    z_stream stream{};
    if (inflateInit2(&stream, kZlibOrGzipWindow) != Z_OK) {
        return std::string(UpToZero(block));
    }
    std::string result;
    char area[kStep];
    int status = Z_OK;
    for (std::size_t fed = 0; fed < input.size() && status != Z_STREAM_END;) {
        std::size_t step = std::min(kStep, input.size() - fed);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
        stream.avail_in = static_cast<uInt>(step);
        fed += step;
        // One step of input may inflate to far more than area holds, so inflate runs again
        // whenever it filled area completely. If nothing was left after all, it returns
        // Z_BUF_ERROR, which is no failure here: the next step is fed.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(area);
            stream.avail_out = sizeof(area);
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR) {
                inflateEnd(&stream);
                return std::string(UpToZero(block));
            }
            std::size_t produced = sizeof(area) - stream.avail_out;
            result.append(UpToZero(std::string_view(area, produced)));
            // Checked after each piece, so result passes the cap by less than one area (16384
            // bytes) before it is cut.
            if (result.size() >= MaxInflatedBytes) {
                result.resize(MaxInflatedBytes);
                inflateEnd(&stream);
                return result;
            }
        } while (stream.avail_out == 0 && status != Z_STREAM_END);
    }
    inflateEnd(&stream);
    return result;
}

int GzipDeflate(std::string_view input, char* output, std::size_t& capacity)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_NO_COMPRESSION) != Z_OK) {
        return -1;
    }
    std::size_t written = 0;
    std::size_t fed = 0;
    int result = 0;
    // The body runs once even for an empty input, so that deflate still gets its Z_FINISH and ends
    // the stream. An input of 20000 bytes goes in as 16384 with Z_NO_FLUSH, then 3616 with
    // Z_FINISH.
    do {
        std::size_t step = std::min(kStep, input.size() - fed);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
        stream.avail_in = static_cast<uInt>(step);
        fed += step;
        int flush = fed == input.size() ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            std::size_t room = std::min<std::size_t>(capacity - written, kStep);
            if (room == 0) {
                result = -1;
                break;
            }
            stream.next_out = reinterpret_cast<Bytef*>(output + written);
            stream.avail_out = static_cast<uInt>(room);
            status = deflate(&stream, flush);
            written += room - stream.avail_out;
        } while (stream.avail_out == 0 && status != Z_STREAM_END);
        if (result != 0) {
            break;
        }
    } while (fed < input.size());
    deflateEnd(&stream);
    // After a failure capacity keeps the caller's value, though output may already hold part of
    // the stream.
    if (result == 0) {
        capacity = written;
    }
    return result;
}

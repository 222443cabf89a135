/*
 * Lines are put together from toolkit reads, and message bodies are read and thrown away so that
 * the next message on the socket starts at the right byte. A chunked body is dropped in a loop: a
 * size line is parsed, that many bytes and their line end are dropped, and a size of zero leads on
 * to the trailer. The other helpers work on text already in memory.
 */
#include "webproxy/HttpLines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/UrlCoding.h"

namespace {

constexpr int kLineBuffer = 4096;
constexpr int kPieceBytes = kLineBuffer - 3; // what one toolkit read returns at most

int DropBytes(CServiceBasic& service, SOCKET s, std::uint64_t count)
{
    std::vector<char> buffer(4096);
    while (count > 0) {
        int length = static_cast<int>(std::min<std::uint64_t>(count, buffer.size()));
        if (!service.RecvData(s, buffer.data(), length, RECV_WAITALL)) {
            return 0;
        }
        count -= static_cast<std::uint64_t>(length);
    }
    return 1;
}

} // namespace

int ReadHttpLine(CServiceBasic& service, SOCKET s, std::string& line, std::size_t limit)
{
    line.clear();
    char piece[kLineBuffer];
    // Counted by pieces read rather than bytes kept, so zero bytes cannot stretch a line.
    std::size_t consumed = 0;
    while (true) {
        if (!service.ReadLine(s, piece, kLineBuffer)) {
            return LINE_FAILED;
        }
        std::size_t length = std::strlen(piece);
        line.append(piece, length);
        if (length > 0 && piece[length - 1] == '\n') {
            return LINE_READ;
        }
        // At 4093 a piece and the default limit of 65536, sixteen pieces count 65488 and pass; a
        // seventeenth without a line end makes 69581 and gives LINE_TOO_LONG.
        consumed += kPieceBytes;
        if (consumed > limit || line.size() > limit) {
            return LINE_TOO_LONG;
        }
    }
}

// Stops at the first character that is no hex digit, so "1A;x" gives 26. On failure size is left
// as it was.
int ParseChunkSize(std::string_view line, std::uint32_t& size)
{
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : line) {
        int digit = HexDigitValue(c);
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the next multiplication starts from a 32-bit value and
        // cannot wrap the 64-bit one.
        if (value > 0xFFFFFFFFu) {
            return 0;
        }
        ++digits;
    }
    if (digits == 0) {
        return 0;
    }
    size = static_cast<std::uint32_t>(value);
    return 1;
}

int DropHttpBody(CServiceBasic& service, SOCKET s, std::int64_t contentLength, bool chunked)
{
    if (!chunked) {
        return contentLength > 0 ? DropBytes(service, s, static_cast<std::uint64_t>(contentLength))
                                 : 1;
    }
    std::string line;
    while (true) {
        std::uint32_t size = 0;
        if (ReadHttpLine(service, s, line) != LINE_READ || !ParseChunkSize(line, size)) {
            return 0;
        }
        if (size == 0) {
            break;
        }
        // The data and the line end after it.
        if (!DropBytes(service, s, size) || ReadHttpLine(service, s, line) != LINE_READ) {
            return 0;
        }
    }
    // The bound is inclusive: 50 trailer lines and the empty line make 51 reads.
    for (std::size_t trailer = 0; trailer <= MaxRequestHeaderLines; ++trailer) {
        if (ReadHttpLine(service, s, line) != LINE_READ) {
            return 0;
        }
        if (IsEmptyLine(line)) {
            return 1;
        }
    }
    return 0;
}

bool HasBareCr(std::string_view header)
{
    for (std::size_t cr = header.find('\r'); cr != std::string_view::npos;
         cr = header.find('\r', cr + 1)) {
        // A CR at the very end counts as bare, since no LF follows it within this text.
        if (cr + 1 == header.size() || header[cr + 1] != '\n') {
            return true;
        }
    }
    return false;
}

std::string HeaderSafeRealm(std::string_view realm)
{
    std::string out;
    for (char c : realm) {
        if (c != '\r' && c != '\n' && c != '"') {
            out += c;
        }
    }
    return out;
}

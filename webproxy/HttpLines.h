#pragma once
// Reading HTTP lines and bodies through a service's socket toolkit, with ceilings on what one
// peer can make the proxy hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ServiceBasic.h"

// One header line may span several toolkit reads; longer lines and header blocks are refused.
constexpr std::size_t MaxHeaderLineBytes = 64 * 1024;
constexpr std::size_t MaxHeaderBlockBytes = 256 * 1024;
// Header lines of one request, the request line included (the final empty line not counted).
constexpr std::size_t MaxRequestHeaderLines = 50;

enum : int { LINE_FAILED = 0, LINE_READ = 1, LINE_TOO_LONG = -1 };

// One whole line with its "\r\n" (a line cut off by the peer's close comes back without it).
// LINE_FAILED when the read fails (peer closed, idle timeout, service stopped).
int ReadHttpLine(CServiceBasic& service, SOCKET s, std::string& line,
                 std::size_t limit = MaxHeaderLineBytes);

// The hexadecimal size at the start of a chunk-size line. 0 when there is no digit or the size
// does not fit into 32 bits.
int ParseChunkSize(std::string_view line, std::uint32_t& size);

// Reads and drops a message body: contentLength bytes, or a chunked body with its trailer.
// 1 done, 0 a read failed or the coding was unreadable.
int DropHttpBody(CServiceBasic& service, SOCKET s, std::int64_t contentLength, bool chunked);

// A realm for a quoted header value: without CR, LF and '"'.
std::string HeaderSafeRealm(std::string_view realm);

// True when a header text holds a CR that is not part of a "\r\n" line end: peers and caches
// split lines differently at one, so an answer that holds it is refused, never passed on.
bool HasBareCr(std::string_view header);

// 1 for the empty line that ends a header.
inline bool IsEmptyLine(std::string_view line) { return line == "\r\n"; }

// Calls f with each line of a header text, its "\r\n" included (the last one may lack it).
template <typename F>
void ForEachHeaderLine(std::string_view header, F f)
{
    while (!header.empty()) {
        std::size_t end = header.find("\r\n");
        end = end == std::string_view::npos ? header.size() : end + 2;
        f(header.substr(0, end));
        header.remove_prefix(end);
    }
}

#pragma once
// The header a client gets with an answer of the web cache: the stored (or fetched) header less
// the lines that speak for one connection only, and what the client's connection does next.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether the client keeps its connection for a next request after this one: HTTP/1.1 unless a
// "Connection" line says close, HTTP/1.0 only when a "Connection" line says keep-alive.
bool ClientKeepsConnection(const std::vector<std::string>& requestLines);

// The header for an answer after which the connection ends: it says "Connection: close", so
// that a client never sends a next request that nobody reads.
std::string ClosingAnswerHeader(std::string_view header);

// The header for a whole answer of bodyBytes after which the connection stays for the next
// request: the body's true length, and "Connection: keep-alive", which an HTTP/1.0 client (or
// an HTTP/1.1 client reading a stored HTTP/1.0 status line) needs to hear.
std::string KeptAnswerHeader(std::string_view header, std::uint64_t bodyBytes);

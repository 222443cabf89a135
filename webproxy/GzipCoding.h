#pragma once
// zlib and gzip coding of single relayed blocks, for page titles and the content filter.
#include <cstddef>
#include <string>
#include <string_view>

// Inflating one block never yields more than this; a larger result is cut here.
constexpr std::size_t MaxInflatedBytes = 1024 * 1024;

// Inflates a block that holds a zlib or gzip stream (or its start). With chunked set the block
// begins with a chunk-size line, and only that many bytes after it are inflated. The result
// stops at the end of the stream, at the end of the input or at MaxInflatedBytes; every output
// piece is cut at its first zero byte. When inflation cannot start or fails the block itself
// comes back (up to its first zero byte).
std::string GzipInflate(std::string_view block, bool chunked);

// Stored (level 0) zlib stream of input, fed in 16 KiB steps. 0 with capacity set to the
// output length, -1 when the output does not fit into capacity bytes.
int GzipDeflate(std::string_view input, char* output, std::size_t& capacity);

#pragma once
// Base64 (RFC 4648, the standard alphabet with padding).
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
// Returns 0 on malformed input (and leaves out empty); whitespace is ignored.
int Base64Decode(std::string_view text, std::string& out);

#pragma once
// ASCII case folding and trimming, used by every parser.
#include <string>
#include <string_view>

std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
std::string_view TrimView(std::string_view s); // blanks, tabs, CR and LF at both ends
std::string Trim(std::string_view s);

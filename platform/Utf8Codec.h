#pragma once
// UTF-8 and UTF-16 at the level of single characters and whole texts. Ill-formed input never
// fails: bad sequences become U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at bytes[pos] and moves pos past it. Ill-formed input gives U+FFFD and
// consumes the maximal subpart of the bad sequence (at least one byte), as the usual converters
// do.
char32_t DecodeUtf8(std::string_view bytes, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

std::string WideToUtf8(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);

#pragma once
// Conversions between UTF-16 ("Wide"), UTF-8 and the "ANSI code page". Inside the engine the
// program's text ("Text") is UTF-8 in std::string, and on Linux the ANSI code page is UTF-8 too.
// Invalid input never fails a conversion: bad sequences become U+FFFD.
#include <string>
#include <string_view>

#include "platform/AsciiText.h"
#include "platform/BytesToText.h"
#include "platform/Utf8Codec.h"

std::string WideToAnsi(std::u16string_view wide);
std::u16string AnsiToWide(std::string_view ansi);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

std::string TextToUtf8(std::string_view text);
std::string Utf8ToText(std::string_view utf8);
std::string TextToAnsi(std::string_view text);
std::string AnsiToText(std::string_view ansi);
std::u16string TextToWide(std::string_view text);
std::string WideToText(std::u16string_view wide);

// Number of UTF-16 units of a UTF-8 text, and the text cut to at most maxUnits UTF-16 units
// (never inside a character). Fixed-capacity fields count their length this way.
size_t Utf16Length(std::string_view utf8);
std::string CutToUtf16Units(std::string_view utf8, size_t maxUnits);

// A whole number at the start of text, as the C library's scanners read one: blanks, a sign,
// "0x" before base-16 digits, then digits of base 10 or 16. The magnitude is held at about
// 2^63 / 10 instead of wrapping. false (text unchanged) when no digit is there; else text is
// left after the number.
bool ReadLeadingInteger(std::string_view& text, int base, long long& value);

// The text without any CR or LF: values that go into line-based files and log lines.
std::string RemoveLineBreaks(std::string_view text);

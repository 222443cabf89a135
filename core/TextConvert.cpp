#include "core/TextConvert.h"

#include <cstdint>
#include <limits>

#include "platform/BytesToText.h"
#include "platform/Utf8Codec.h"

namespace {

// Valid UTF-8 is returned as it is; anything else has its bad sequences replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t pos = 0;
    while (pos < bytes.size())
        AppendUtf8(out, DecodeUtf8(bytes, pos));
    return out;
}

} // namespace

// On Linux the "ANSI code page" is UTF-8.
std::string WideToAnsi(std::u16string_view wide) { return WideToUtf8(wide); }
std::u16string AnsiToWide(std::string_view ansi) { return Utf8ToWide(ansi); }
std::string AnsiToUtf8(std::string_view ansi) { return SanitizeUtf8(ansi); }
std::string Utf8ToAnsi(std::string_view utf8) { return SanitizeUtf8(utf8); }

std::string TextToUtf8(std::string_view text) { return SanitizeUtf8(text); }
std::string Utf8ToText(std::string_view utf8) { return SanitizeUtf8(utf8); }
std::string TextToAnsi(std::string_view text) { return SanitizeUtf8(text); }
std::string AnsiToText(std::string_view ansi) { return SanitizeUtf8(ansi); }
std::u16string TextToWide(std::string_view text) { return Utf8ToWide(text); }
std::string WideToText(std::u16string_view wide) { return WideToUtf8(wide); }

size_t Utf16Length(std::string_view utf8)
{
    size_t units = 0;
    size_t pos = 0;
    while (pos < utf8.size())
        units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
    return units;
}

std::string CutToUtf16Units(std::string_view utf8, size_t maxUnits)
{
    const std::string text = SanitizeUtf8(utf8);
    size_t units = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        const size_t width = DecodeUtf8(text, next) >= 0x10000 ? 2 : 1;
        if (units + width > maxUnits)
            break;
        units += width;
        pos = next;
    }
    return text.substr(0, pos);
}

std::string RemoveLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

bool ReadLeadingInteger(std::string_view& text, int base, long long& value)
{
    auto digitOf = [base](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        const char lower = static_cast<char>(c | 0x20);
        if (base == 16 && lower >= 'a' && lower <= 'f')
            return lower - 'a' + 10;
        return -1;
    };
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] | 0x20) == 'x' &&
        digitOf(text[i + 2]) >= 0)
        i += 2;
    const std::size_t firstDigit = i;
    constexpr long long limit = std::numeric_limits<long long>::max() / 16 - 16;
    long long magnitude = 0;
    for (; i < text.size() && digitOf(text[i]) >= 0; ++i)
        if (magnitude < limit)
            magnitude = magnitude * base + digitOf(text[i]);
    if (i == firstDigit)
        return false;
    value = negative ? -magnitude : magnitude;
    text.remove_prefix(i);
    return true;
}

#include "core/UrlCoding.h"

#include "core/TextConvert.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kMaxDecodedInput = 4095;

bool IsAsciiAlnum(unsigned char b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// Bytes that keep stay, bytes that becomesPlus turns into '+', every other one %XX.
std::string PercentEncode(std::string_view bytes, bool (*keeps)(unsigned char),
                          bool (*becomesPlus)(unsigned char))
{
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (keeps(b)) {
            out += ch;
        } else if (becomesPlus(b)) {
            out += '+';
        } else {
            out += '%';
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string UrlEncodePathSegment(std::string_view bytes)
{
    return PercentEncode(
        bytes,
        [](unsigned char b) {
            return IsAsciiAlnum(b) || b == '-' || b == '.' || b == '_' || b == '~';
        },
        [](unsigned char) { return false; });
}

std::string UrlEncode(std::string_view text)
{
    return PercentEncode(
        text, [](unsigned char b) { return IsAsciiAlnum(b) || b == '-' || b == '.' || b == '_'; },
        [](unsigned char b) { return b == ' '; });
}

std::string UrlEncodeAlnum(std::string_view bytes)
{
    return PercentEncode(bytes, IsAsciiAlnum,
                         [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); });
}

std::string UrlDecode(std::string_view text)
{
    text = text.substr(0, kMaxDecodedInput);
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            bytes +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            bytes += ' ';
        } else {
            bytes += c; // also a '%' without two hex digits after it
        }
    }
    return BytesToText(bytes);
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string HexEncode(std::string_view bytes)
{
    static constexpr char kLowerHexDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += kLowerHexDigits[b >> 4];
        out += kLowerHexDigits[b & 0x0F];
    }
    return out;
}

std::string HideUrlPassword(const std::string& text)
{
    std::size_t scheme = text.find("://");
    if (scheme == std::string::npos) {
        return text;
    }
    const std::size_t start = scheme + 3;
    const std::size_t end = text.find_first_of("/ \r\n", start);
    const std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < start) {
        return text;
    }
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) {
        return text;
    }
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

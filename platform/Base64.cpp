/*
 * Converts between bytes and Base64 by regrouping bits, three bytes against four digits. Decoding
 * first collects and checks the digits and only then converts them, so malformed input never
 * leaves a partial result.
 */
#include "platform/Base64.h"

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 77, 97, 110; its 24 bits split into 19, 22, 5 and 46, which gives "TWFu".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Digits[(v >> 18) & 63];
        out += kBase64Digits[(v >> 12) & 63];
        out += kBase64Digits[(v >> 6) & 63];
        out += kBase64Digits[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: "M" alone gives 19 and 16, hence "TQ==".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64Digits[(v >> 18) & 63];
        out += kBase64Digits[(v >> 12) & 63];
        out += rest == 2 ? kBase64Digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int Base64Decode(std::string_view text, std::string& out)
{
    out.clear();
    std::string digits;
    size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0 || Base64Value(c) < 0)
            return 0; // a digit after padding, or not a Base64 character
        digits += c;
    }
    // Padding is optional, but when present it must complete the last group.
    if (digits.size() % 4 == 1 || padding > 2 ||
        (padding > 0 && (digits.size() + padding) % 4 != 0))
        return 0;
    std::string result;
    result.reserve(digits.size() / 4 * 3 + 2);
    // bits counts the bits of acc not yet written and never exceeds 12; older ones shift out of
    // the unsigned value harmlessly. "TQ" reaches 12 bits, yields 77 ("M") and drops the 4 left
    // over.
    unsigned acc = 0;
    int bits = 0;
    for (char c : digits) {
        acc = (acc << 6) | static_cast<unsigned>(Base64Value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            result += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    out = std::move(result);
    return 1;
}

/*
 * Converts between UTF-8 and UTF-16 one code point at a time: each whole-text function loops over
 * its input, and DecodeUtf8 and AppendUtf8 do the byte work. Errors are replaced where they are
 * found, so the loops need no failure path and go on with the next unit.
 */
#include "platform/Utf8Codec.h"

char32_t DecodeUtf8(std::string_view bytes, size_t& pos)
{
    // The caller must ensure pos < bytes.size(). The first byte is consumed whatever it is, which
    // guarantees that a loop over the text ends.
    const auto b0 = static_cast<unsigned char>(bytes[pos++]);
    if (b0 < 0x80)
        return b0;
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        else if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        else if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        // A stray continuation byte (80..BF), C0, C1 or F5..FF can never begin a character; one
        // byte is used up.
        return kReplacement;
    }
    for (int i = 0; i < need; ++i) {
        if (pos >= bytes.size())
            return kReplacement;
        const auto b = static_cast<unsigned char>(bytes[pos]);
        // The offending byte is not consumed, as it may begin the next character: E2 82 41 gives
        // U+FFFD and then "A".
        if (b < lo || b > hi)
            return kReplacement;
        // The narrowed range holds for the second byte only; later ones may be anything in 80..BF.
        lo = 0x80;
        hi = 0xBF;
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

// Does not check cp: a surrogate or a value above U+10FFFF would come out as ill-formed UTF-8, so
// callers replace those first.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string WideToUtf8(std::u16string_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t u = wide[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The low half is then
                // skipped, or it would be replaced as a lone surrogate.
                u = 0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
                ++i;
            } else {
                u = kReplacement;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = kReplacement;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view utf8)
{
    std::u16string out;
    // Enough for every input: no sequence yields more UTF-16 units than it has bytes (four bytes
    // give two units).
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = DecodeUtf8(utf8, pos);
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

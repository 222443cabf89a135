#include "core/PasswordScramble.h"

#include "core/TextConvert.h"

#include <cstdint>
#include <cstdio>

#ifndef TARVIXO_SCRAMBLE_KEY
#define TARVIXO_SCRAMBLE_KEY 699
#endif

static_assert(TARVIXO_SCRAMBLE_KEY >= 355 && TARVIXO_SCRAMBLE_KEY <= 899,
              "the scrambling key must keep every Latin-1 unit in a three-character field");

namespace {

constexpr int kKey = TARVIXO_SCRAMBLE_KEY;

// "%3d" gives exactly three characters for -99..999.
bool FitsField(char16_t unit)
{
    const int n = kKey - static_cast<int>(unit);
    return n >= -99 && n <= 999;
}

bool IsBlank(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Leading blanks, optional sign, digits up to the first other character; no digits gives 0.
int ParseGroup(std::u16string_view group)
{
    size_t i = 0;
    while (i < group.size() && IsBlank(group[i]))
        ++i;
    bool negative = false;
    if (i < group.size() && (group[i] == '+' || group[i] == '-')) {
        negative = group[i] == '-';
        ++i;
    }
    int n = 0;
    for (; i < group.size() && group[i] >= '0' && group[i] <= '9'; ++i)
        n = n * 10 + (group[i] - '0');
    return negative ? -n : n;
}

} // namespace

int GetScrambleKey() { return kKey; }

bool CanScramblePassword(std::string_view password)
{
    for (char16_t unit : Utf8ToWide(password)) {
        if (!FitsField(unit))
            return false;
    }
    return true;
}

std::string ScramblePassword(std::string_view password, bool* ok)
{
    const std::u16string units = Utf8ToWide(password);
    std::string out;
    out.reserve(units.size() * 3);
    for (char16_t unit : units) {
        if (!FitsField(unit)) {
            if (ok)
                *ok = false;
            return {};
        }
        char field[8];
        std::snprintf(field, sizeof field, "%3d", kKey - static_cast<int>(unit));
        out += field;
    }
    if (ok)
        *ok = true;
    return out;
}

std::string UnscramblePassword(std::string_view scrambled)
{
    const std::u16string text = Utf8ToWide(scrambled);
    std::u16string units;
    units.reserve(text.size() / 3);
    for (size_t i = 0; i + 3 <= text.size(); i += 3) {
        const int n = ParseGroup(std::u16string_view(text).substr(i, 3));
        units += static_cast<char16_t>(static_cast<std::uint32_t>(kKey - n) & 0xFFFFu);
    }
    return WideToUtf8(units);
}

const char* PasswordNotStorableText()
{
    return "This password contains characters that cannot be stored. Use Latin letters "
           "(also with accents), digits and common punctuation only.";
}

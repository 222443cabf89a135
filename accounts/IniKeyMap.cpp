/*
 * Reads INI text into one ordered map and turns number texts into integers that stop at their
 * limits. ParseFile loads the bytes, ParseText cuts them into pieces, and an IniLineParser calls
 * back into Set for each entry it accepts. One parser sees all pieces in order, because the
 * section it found last applies to the lines after it. Both parse methods clear the map first, so
 * a failed load leaves it empty.
 */
#include "accounts/IniKeyMap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "accounts/IniLineParser.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"

namespace {

// The account file may be large (65535 accounts with long values), but not without bound.
constexpr size_t MaxAccountFileBytes = 256u << 20;

// Splits the text as a line reader in text mode with a 4096-byte buffer would: CR LF pairs
// become LF first, then each read ends after a LF or after 4095 bytes.
std::vector<std::string_view> SplitPieces(std::string_view text, std::string& normalised)
{
    // The returned views point into normalised, so the caller must keep it alive and unchanged
    // while using them.
    normalised.clear();
    normalised.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        normalised.push_back(text[i]);
    }
    std::vector<std::string_view> pieces;
    std::string_view rest = normalised;
    while (!rest.empty()) {
        size_t length = rest.find('\n');
        // A line feed at index 4094 still belongs to its piece, making 4095 bytes. With one at
        // index 4095 the piece ends before it, and the line feed alone then gives an empty piece.
        const bool hasLineFeed =
            length != std::string_view::npos && length < IniKeyMap::MaxPieceBytes;
        if (hasLineFeed)
            length += 1;
        else
            length = std::min(rest.size(), IniKeyMap::MaxPieceBytes);
        std::string_view piece = rest.substr(0, length);
        rest.remove_prefix(length);
        if (!piece.empty() && piece.back() == '\n')
            piece.remove_suffix(1);
        pieces.push_back(piece);
    }
    return pieces;
}

} // namespace

bool IniKeyMap::ParseFile(const std::string& path)
{
    m_entries.clear();
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, MaxAccountFileBytes))
        return false;
    return ParseText(bytes);
}

bool IniKeyMap::ParseText(std::string_view bytes)
{
    m_entries.clear();
    std::string normalised;
    const std::vector<std::string_view> pieces = SplitPieces(bytes, normalised);
    if (pieces.empty())
        return false;
    IniLineParser parser(*this);
    for (std::string_view piece : pieces)
        parser(AnsiToText(piece));
    return !m_entries.empty();
}

std::string IniKeyMap::Get(std::string_view section, std::string_view key) const
{
    const auto it = m_entries.find(MapKey(section, key));
    return it == m_entries.end() ? std::string() : it->second;
}

void IniKeyMap::Set(std::string_view section, std::string_view key, std::string value)
{
    // A repeated key in the same section overwrites, so the last one in the file wins.
    m_entries[MapKey(section, key)] = std::move(value);
}

std::string IniKeyMap::MapKey(std::string_view section, std::string_view key)
{
    std::string mapKey;
    mapKey.reserve(section.size() + KeySeparator.size() + key.size());
    mapKey.append(section).append(KeySeparator).append(key);
    return mapKey;
}

std::int64_t ParseSaturatedInt64(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // This is 2^63, one more than INT64_MAX, so the magnitude of INT64_MIN fits before the sign is
    // applied.
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + 1;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying so that the product cannot wrap: at 922337203685477580 a digit
        // 8 gives exactly the limit and a 9 is capped to it. Once there, further digits leave it
        // unchanged.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (negative)
        return value >= limit ? INT64_MIN : -static_cast<std::int64_t>(value);
    return value >= limit ? INT64_MAX : static_cast<std::int64_t>(value);
}

int ParseSaturatedInt(std::string_view text)
{
    return static_cast<int>(std::clamp<std::int64_t>(ParseSaturatedInt64(text), INT_MIN, INT_MAX));
}

#pragma once
// The account file's reader: the whole file parsed once into an ordered map keyed by
// section + "_____***_______" + key, both compared exactly (case-sensitive).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class IniKeyMap {
public:
    static constexpr std::string_view KeySeparator = "_____***_______";
    // Lines are read in pieces of at most this many bytes; a longer line gives several pieces.
    static constexpr std::size_t MaxPieceBytes = 4095;

    IniKeyMap() = default;
    ~IniKeyMap() = default;

    // Same as ParseFile.
    bool Load(const std::string& path) { return ParseFile(path); }
    // Empties the map and parses the file; false when it cannot be read, holds no line or
    // yields no entry.
    bool ParseFile(const std::string& path);
    // The same over a file's bytes already in memory.
    bool ParseText(std::string_view bytes);

    // The value, or an empty text when the key is absent (absent and empty are alike).
    std::string Get(std::string_view section, std::string_view key) const;

    void Set(std::string_view section, std::string_view key, std::string value);
    std::size_t Size() const { return m_entries.size(); }

private:
    static std::string MapKey(std::string_view section, std::string_view key);

    std::map<std::string, std::string> m_entries;
};

// Integer parse of the account file's user keys: leading blanks, an optional sign, digits up
// to the first other character; no digits gives 0; values beyond 32 bits give the nearest
// limit (4294967295 reads as 2147483647).
int ParseSaturatedInt(std::string_view text);
// The same over 64 bits, for the traffic figures and remaining times.
std::int64_t ParseSaturatedInt64(std::string_view text);

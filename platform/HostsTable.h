#pragma once
// The IPv4 entries of a hosts file ("address name alias..."), for looking names up as the
// system's "files" source does: names and aliases match without regard to case, and a name
// listed on several lines gives the address of its first line.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class CHostsTable {
public:
    // Replaces the entries with those of the hosts file text. Lines with an IPv6 address,
    // comments ('#' to the line's end) and lines without a name are skipped.
    void Parse(std::string_view text);
    // 1 and the first address (network byte order) listed for name, or 0.
    int Find(std::string_view name, std::uint32_t& addressNet) const;

private:
    std::unordered_map<std::string, std::uint32_t> m_firstAddress; // lower-case name
};

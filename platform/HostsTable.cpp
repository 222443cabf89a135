/*
 * Turns hosts file text into a map from lower-case name to address, so that a lookup is one hash
 * search instead of a scan. Parse and Find must fold names the same way, which is why both use
 * LowerAscii. There is no lock here: Parse must not run while another thread is in Find.
 */
#include "platform/HostsTable.h"

#include "platform/NetAddress.h"

namespace {

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The carriage return counts as blank so that it does not stick to the last name of a CRLF line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of line from at on; empty at the line's end.
std::string_view NextWord(std::string_view line, std::size_t& at)
{
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    const std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at]))
        ++at;
    return line.substr(start, at - start);
}

} // namespace

void CHostsTable::Parse(std::string_view text)
{
    m_firstAddress.clear();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = line.substr(0, line.find('#'));

        std::size_t at = 0;
        const std::string_view addressText = NextWord(line, at);
        std::uint32_t address = 0;
        // The "files" source reads an IPv4 entry in every form inet_aton takes ("10.1" too).
        if (addressText.empty() || addressText.find(':') != std::string_view::npos ||
            !ParseIPv4(std::string(addressText), address))
            continue;
        for (std::string_view name = NextWord(line, at); !name.empty(); name = NextWord(line, at))
            m_firstAddress.try_emplace(LowerAscii(name), address);
    }
}

int CHostsTable::Find(std::string_view name, std::uint32_t& addressNet) const
{
    const auto found = m_firstAddress.find(LowerAscii(name));
    if (found == m_firstAddress.end())
        return 0;
    addressNet = found->second;
    return 1;
}

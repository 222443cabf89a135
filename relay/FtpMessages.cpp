/*
 * Parses and formats the text of an FTP control connection without touching a socket. One group
 * takes client lines apart: the login argument, the command word and its argument, and the address
 * and port of a data connection. The other reads server replies: the code, the last line, and
 * where a reply ends in a byte stream. Parsers report failure through their return value, and
 * output parameters may already have been changed by then. Only ScanFtpReplies carries state
 * between calls, in the caller's FtpReplyScan.
 */
#include "relay/FtpMessages.h"

#include <cctype>

#include "platform/NetAddress.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most maxDigits digits at text[at]; advances at.
bool ReadNumber(std::string_view text, std::size_t& at, int maxDigits, long& value)
{
    std::size_t start = at;
    value = 0;
    while (at < text.size() && IsDigit(text[at]) &&
           at - start < static_cast<std::size_t>(maxDigits))
        value = value * 10 + (text[at++] - '0');
    // A digit left over means the number was longer than maxDigits, so "1234" read with a limit of
    // 3 fails instead of yielding 123.
    return at > start && (at >= text.size() || !IsDigit(text[at]));
}

bool ReadHostPortAt(std::string_view text, std::size_t at, std::uint32_t& addressNet, int& port)
{
    long fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ',')
                return false;
            ++at;
        }
        if (!ReadNumber(text, at, 3, fields[i]) || fields[i] > 255)
            return false;
    }
    // The port comes high byte first: "4,1" gives 4 * 256 + 1 = 1025. With both fields at most 255
    // the result cannot pass 65535, so only zero needs refusing.
    const long value = fields[4] * 256 + fields[5];
    if (value < 1)
        return false;
    const std::string dotted = std::to_string(fields[0]) + "." + std::to_string(fields[1]) + "." +
                               std::to_string(fields[2]) + "." + std::to_string(fields[3]);
    addressNet = platform::ParseDottedIPv4(dotted);
    port = static_cast<int>(value);
    return true;
}

} // namespace

bool SplitFtpLogin(std::string_view argument, FtpLogin& login)
{
    // The last '@' separates user from site, so a user name may itself contain one: "a@b@host"
    // gives user "a@b" and site "host".
    const std::size_t at = argument.rfind('@');
    if (at == std::string_view::npos)
        return false;
    login.User = std::string(argument.substr(0, at));
    std::string_view site = argument.substr(at + 1);
    login.Port = 21;
    const std::size_t colon = site.find(':');
    if (colon != std::string_view::npos) {
        long port = 0;
        // Stopping once the value passes 65535 keeps a long digit string from overflowing:
        // "99999999" ends at 99999.
        for (std::size_t i = colon + 1; i < site.size() && IsDigit(site[i]) && port <= 65535; ++i)
            port = port * 10 + (site[i] - '0');
        login.Port = static_cast<int>(port);
        site = site.substr(0, colon);
    }
    login.Site = std::string(site);
    return true;
}

// A prefix test that ignores case; whatever follows the word in line is not examined.
bool IsFtpCommand(std::string_view line, const char* word)
{
    std::size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= line.size() || std::toupper(static_cast<unsigned char>(line[i])) !=
                                    std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

std::string FtpArgument(std::string_view line, std::size_t wordLength)
{
    std::string_view rest = line.size() > wordLength ? line.substr(wordLength) : std::string_view();
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' '))
        rest.remove_suffix(1);
    return std::string(rest);
}

bool ParseFtpHostPort(std::string_view text, std::uint32_t& addressNet, int& port)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A try starts only at the first digit of a run. Otherwise "1234,0,0,1,4,1", refused at
        // the '1', would be accepted from the '2' as 234,0,0,1.
        if (IsDigit(text[at]) && (at == 0 || !IsDigit(text[at - 1])) &&
            ReadHostPortAt(text, at, addressNet, port))
            return true;
    }
    return false;
}

std::string FormatFtpHostPort(std::uint32_t addressNet, int port)
{
    // The address is in network order, so its bytes in memory are already in dotted order on any
    // host.
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNet);
    return std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," +
           std::to_string(b[3]) + "," + std::to_string((port >> 8) & 0xFF) + "," +
           std::to_string(port & 0xFF);
}

bool ParseFtpExtendedPort(std::string_view argument, std::uint32_t& addressNet, int& port)
{
    if (argument.size() < 2 || argument[0] < 33 || argument[0] > 126)
        return false;
    const char delimiter = argument[0];
    std::string_view fields[3];
    std::size_t at = 1;
    for (auto& field : fields) {
        const std::size_t end = argument.find(delimiter, at);
        if (end == std::string_view::npos)
            return false;
        field = argument.substr(at, end - at);
        at = end + 1;
    }
    if (at != argument.size() || fields[0] != "1")
        return false;
    addressNet = platform::ParseDottedIPv4(fields[1]);
    std::size_t digit = 0;
    long value = 0;
    if (addressNet == platform::IPV4_NONE || !ReadNumber(fields[2], digit, 5, value) ||
        digit != fields[2].size() || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

int FtpReplyCode(std::string_view line)
{
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool IsFtpFinalReply(std::string_view line)
{
    return FtpReplyCode(line) >= 0 && line.size() > 3 && line[3] == ' ';
}

std::string_view FtpLastLine(std::string_view reply)
{
    if (reply.size() < 2)
        return reply;
    // The search starts before the final character, so the newline ending the last line is not
    // taken for the one preceding it. The result points into reply's storage and must not outlive
    // it.
    const std::size_t before = reply.rfind('\n', reply.size() - 2);
    return before == std::string_view::npos ? reply : reply.substr(before + 1);
}

// Blocks may break anywhere, even inside a code, so scan must be kept from one block to the next.
// The result is the number of bytes consumed.
std::size_t ScanFtpReplies(std::string_view block, FtpReplyScan& scan, bool stopAfterPreliminary,
                           bool& preliminary)
{
    constexpr std::size_t HeadLength = 4; // the code and the blank or '-' after it
    preliminary = false;
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (block[i] != '\n') {
            if (scan.LineHead.size() < HeadLength)
                scan.LineHead.push_back(block[i]);
            continue;
        }
        const std::string head = std::move(scan.LineHead);
        scan.LineHead.clear();
        const bool coded = head.size() == HeadLength && FtpReplyCode(head) >= 0;
        bool replyEnds = false;
        if (!scan.MultiLineCode.empty()) {
            // Inside a multi-line reply only its own code and a blank end it.
            replyEnds = coded && head[3] == ' ' && head.compare(0, 3, scan.MultiLineCode) == 0;
        } else if (coded && head[3] == '-') {
            // After "226-", a line such as "150 " or "226-" does not end the reply; only "226 "
            // does.
            scan.MultiLineCode = head.substr(0, 3);
        } else {
            replyEnds = coded && head[3] == ' ';
        }
        if (!replyEnds)
            continue;
        scan.MultiLineCode.clear();
        if (head[0] == '1' && stopAfterPreliminary) {
            preliminary = true;
            // Bytes after the preliminary reply's newline stay unscanned: with "150 " and "226 "
            // lines in one block, the caller must pass the rest in again.
            return i + 1;
        }
    }
    return block.size();
}

FtpGreetingLine ClassifyGreetingLine(std::string_view line)
{
    const int code = FtpReplyCode(line);
    if (code < 0)
        return FtpGreetingLine::Skip;
    // Any other code refuses at once, even on a line with '-' after it.
    if (code != 220)
        return FtpGreetingLine::Refuse;
    return line.size() > 3 && line[3] == ' ' ? FtpGreetingLine::End : FtpGreetingLine::Skip;
}

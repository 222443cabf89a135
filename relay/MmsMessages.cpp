/*
 * Reads and rewrites MMS command messages in memory and picks the server name and transport word
 * out of their texts. The parsers take the plain text that ReadMmsText yields, not the raw
 * message. WriteMmsText puts a changed text back and brings the header's lengths into line with
 * it.
 */
#include "relay/MmsMessages.h"

#include <cctype>

namespace {

// Shifting byte by byte gives little-endian order on every host: 0x0130 is stored as 30 01 00 00.
void PutLe32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

} // namespace

std::int32_t MmsBodyLength(const unsigned char* header)
{
    const std::uint32_t raw = static_cast<std::uint32_t>(header[8]) |
                              (static_cast<std::uint32_t>(header[9]) << 8) |
                              (static_cast<std::uint32_t>(header[10]) << 16) |
                              (static_cast<std::uint32_t>(header[11]) << 24);
    // A raw value with the top bit set turns negative here and so yields 0 too.
    const auto length = static_cast<std::int32_t>(raw);
    return length > 0 && length <= MMS_MAX_BODY ? length : 0;
}

std::string ReadMmsText(const std::vector<unsigned char>& message, std::size_t offset)
{
    std::string text;
    // An odd last byte is ignored, and an offset beyond the end gives an empty text.
    for (std::size_t at = offset; at + 1 < message.size(); at += 2) {
        const unsigned unit = message[at] | (message[at + 1] << 8);
        if (unit == 0) {
            break;
        }
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

void WriteMmsText(std::vector<unsigned char>& message, std::size_t offset, const std::string& text)
{
    // Drops the old text and everything behind it; offset must not lie inside the header.
    message.resize(offset);
    for (char c : text) {
        message.push_back(static_cast<unsigned char>(c));
        message.push_back(0);
    }
    message.push_back(0);
    message.push_back(0);
    while (message.size() % 8 != 0) {
        message.push_back(0);
    }
    // With offset 52 and four characters, 62 bytes are padded to 64: body is 48, and the chunk
    // counts are 6 and 4.
    const auto body = static_cast<std::uint32_t>(message.size() - MMS_HEADER_SIZE);
    PutLe32(message.data() + 8, body);
    // Bytes 32-35 must exist. After padding the smallest such message has 40 bytes, so body / 8 is
    // at least 3 and the subtraction cannot wrap.
    if (message.size() >= 36) {
        PutLe32(message.data() + 16, body / 8);
        PutLe32(message.data() + 32, body / 8 - 2);
    }
}

bool ParseMmsHost(const std::string& text, std::string& host, int& port)
{
    const std::size_t at = text.find("Host: ");
    if (at == std::string::npos) {
        return false;
    }
    host = text.substr(at + 6);
    port = MMS_DEFAULT_PORT;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // Replaces the default, so a colon without digits gives port 0.
        port = 0;
        // The bound on port stops it at 999999 at most, well before an int overflows.
        for (std::size_t i = colon + 1;
             i < host.size() && std::isdigit(static_cast<unsigned char>(host[i])) && port < 100000;
             ++i) {
            port = port * 10 + (host[i] - '0');
        }
        // Cut only now, because the loop reads the digits from host.
        host.resize(colon);
    }
    return true;
}

bool ParseMmsTransport(const std::string& text, MmsTransport& transport)
{
    // rfind from position 0 tests the start of the text only.
    if (text.rfind("\\\\", 0) != 0) {
        return false;
    }
    const std::size_t first = text.find('\\', 2);
    if (first == std::string::npos) {
        return false;
    }
    const std::size_t second = text.find('\\', first + 1);
    if (second == std::string::npos) {
        return false;
    }
    // The word lies between the two backslashes after the address: "\\a\TCP\1037" gives "TCP". The
    // port behind it is not read.
    transport.Word = text.substr(first + 1, second - first - 1);
    return true;
}

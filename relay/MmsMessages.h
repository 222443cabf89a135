#pragma once
// The command messages of MMS streaming on the SOCKS port: a 16-byte header whose bytes 8 to
// 11 hold the length L of the rest (32-bit little-endian), then L bytes. Texts in a message are
// UTF-16LE, read and written unit by unit here (wchar_t is 32 bits on Linux).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t MMS_HEADER_SIZE = 16;
// A message longer than this is not a command message: the connection ends.
constexpr std::int32_t MMS_MAX_BODY = 64 * 1024;
constexpr std::size_t MMS_HOST_TEXT_OFFSET = 52;
constexpr std::size_t MMS_TRANSPORT_TEXT_OFFSET = 60;
constexpr int MMS_DEFAULT_PORT = 1755;

// L of a message header; 0 when it is not in 1 .. MMS_MAX_BODY.
std::int32_t MmsBodyLength(const unsigned char* header);
// The UTF-16LE text at offset up to its zero or the message's end, as bytes; a unit beyond
// ASCII becomes '?'.
std::string ReadMmsText(const std::vector<unsigned char>& message, std::size_t offset);
// Replaces the text at offset by text (ASCII) with a terminating zero, pads the message to a
// whole number of 8-byte chunks and updates L (bytes 8-11) and the chunk counts of the header
// (bytes 16-19: chunks after the header; bytes 32-35: chunks after byte 32).
void WriteMmsText(std::vector<unsigned char>& message, std::size_t offset, const std::string& text);

// The server named in the player's first message: "Host: name[:port]". false without it.
bool ParseMmsHost(const std::string& text, std::string& host, int& port);

struct MmsTransport {
    std::string Word; // "TCP", "UDP" or another word, as the player wrote it
};
// A transport request text ("\\address\word\port"): false unless it has both backslashes.
bool ParseMmsTransport(const std::string& text, MmsTransport& transport);

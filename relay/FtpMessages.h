#pragma once
// The FTP texts that the FTP proxy reads and writes itself: the "user@site[:port]" login, the
// host-port fields of PORT and 227 lines, EPRT and 229 fields, and reply codes.
#include <cstdint>
#include <string>
#include <string_view>

struct FtpLogin {
    std::string User;
    std::string Site;
    int Port = 21;
};

// Splits the argument of a USER line at its last '@'; a ':' in the site starts the port (a
// decimal number; text that is none reads as 0, whose connection fails). false without '@'.
bool SplitFtpLogin(std::string_view argument, FtpLogin& login);

// Whether the line starts with the four-letter command word (any case).
bool IsFtpCommand(std::string_view line, const char* word);
// The text after the command word and its blanks, without the line end and trailing blanks.
std::string FtpArgument(std::string_view line, std::size_t wordLength);

// The first "h1,h2,h3,h4,p1,p2" in text: every field 0-255, the port 1-65535. The address in
// network byte order, the port in host order.
bool ParseFtpHostPort(std::string_view text, std::uint32_t& addressNet, int& port);
// "h1,h2,h3,h4,p1,p2" of an address (network byte order) and a port.
std::string FormatFtpHostPort(std::uint32_t addressNet, int port);
// The argument of EPRT for IPv4: "|1|a.b.c.d|port|" (any delimiter from 33 to 126).
bool ParseFtpExtendedPort(std::string_view argument, std::uint32_t& addressNet, int& port);

// The reply code of a line (three digits), or -1.
int FtpReplyCode(std::string_view line);
// A reply's last line: three digits and a blank.
bool IsFtpFinalReply(std::string_view line);
// The last line of a whole reply (each line ending in LF).
std::string_view FtpLastLine(std::string_view reply);

// Where a scan of the server's replies stands between two pieces of them.
struct FtpReplyScan {
    std::string LineHead;      // the first bytes (at most four) of the line still open
    std::string MultiLineCode; // the code of the multi-line reply still open ("" when none)
};
// Scans block, the next piece of the server's replies. With stopAfterPreliminary the scan ends
// just past the final line of the first preliminary (1xx) reply and sets preliminary; else it
// takes the whole block. The bytes taken.
std::size_t ScanFtpReplies(std::string_view block, FtpReplyScan& scan, bool stopAfterPreliminary,
                           bool& preliminary);

// What a line of the server's greeting means for the login.
enum class FtpGreetingLine { End, Skip, Refuse };
FtpGreetingLine ClassifyGreetingLine(std::string_view line);

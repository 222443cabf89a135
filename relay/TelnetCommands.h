#pragma once
// The Telnet prompt's command words and lines: which command a line selects, its argument,
// backspaces, the host and port of "open", and where a line ends.
#include <cstddef>
#include <string>
#include <string_view>

// The words in match order; a line selects the first word it starts with (any case), so "o",
// "open" and "omega" all open, and any line starting with "q" quits.
inline constexpr const char* TELNET_COMMANDS[] = {"OPEN", "O", "QUIT", "Q",   "HELP", "H",
                                                  "PING", "P", "STAT", "ADD", "MOD",  "LIST"};
enum : int {
    TELNET_OPEN = 0,
    TELNET_O = 1,
    TELNET_QUIT = 2,
    TELNET_Q = 3,
    TELNET_PING = 6,
    TELNET_P = 7,
    TELNET_NO_COMMAND = 12,
};
constexpr std::size_t TelnetArgumentMax = 255;

// The command index of a line and its argument: the rest of the line (at most 255 bytes) with
// CR, LF and blanks stripped from both ends; a single blank when no word matches.
int ClassifyTelnetCommand(std::string_view line, std::string& argument);

// The argument of "open": the host before the first blank and the port after it (a decimal
// number; text that is none reads as 0), else the whole argument and port 23.
void SplitOpenArgument(const std::string& argument, std::string& host, int& port);

// Applies backspace bytes (0x08 only): each removes the byte before it, if any.
std::string ApplyBackspaces(std::string_view line);

// Where a line ends in newly arrived bytes: CR LF first, else LF, else CR. found false when
// none is there; else textLength bytes are the line's and consume bytes (the end included)
// are taken off the socket.
struct TelnetLineEnd {
    bool found = false;
    std::size_t textLength = 0;
    std::size_t consume = 0;
    bool bareCr = false; // the line ended with a CR alone
};
TelnetLineEnd FindTelnetLineEnd(std::string_view fresh);

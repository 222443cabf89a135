/*
 * Turns raw prompt bytes into something the Telnet relay can act on. FindTelnetLineEnd measures
 * the next line, ApplyBackspaces cleans typed text, ClassifyTelnetCommand picks the command and
 * its argument, and SplitOpenArgument takes an open argument apart. The functions share no state,
 * and results go out through return values and reference parameters.
 */
#include "relay/TelnetCommands.h"

#include <cctype>

namespace {

bool IsTrimmed(char c) { return c == '\r' || c == '\n' || c == ' '; }

// The word must be in upper case, because only the line's byte is folded. The cast to unsigned
// char keeps bytes above 127 valid for toupper.
bool StartsWithWord(std::string_view line, std::string_view word)
{
    if (line.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != word[i])
            return false;
    }
    return true;
}

} // namespace

int ClassifyTelnetCommand(std::string_view line, std::string& argument)
{
    // Table order decides: "open host" gives 0, while "omega" fails OPEN, matches O and gives 1
    // with the argument "mega".
    for (int index = 0; index < TELNET_NO_COMMAND; ++index) {
        const std::string_view word = TELNET_COMMANDS[index];
        if (!StartsWithWord(line, word))
            continue;
        std::string_view rest = line.substr(word.size());
        // The cut comes before the stripping, so blanks in front of the argument count towards the
        // 255 bytes.
        if (rest.size() > TelnetArgumentMax)
            rest = rest.substr(0, TelnetArgumentMax);
        while (!rest.empty() && IsTrimmed(rest.front()))
            rest.remove_prefix(1);
        while (!rest.empty() && IsTrimmed(rest.back()))
            rest.remove_suffix(1);
        argument = std::string(rest);
        return index;
    }
    argument = " ";
    return TELNET_NO_COMMAND;
}

void SplitOpenArgument(const std::string& argument, std::string& host, int& port)
{
    const std::size_t blank = argument.find(' ');
    if (blank == std::string::npos) {
        host = argument;
        port = 23;
        return;
    }
    host = argument.substr(0, blank);
    std::size_t at = blank;
    while (at < argument.size() && argument[at] == ' ')
        ++at;
    // The limit is tested before each digit, so "123456789" stops at 123456. The value never
    // passes 655359, which fits both long and int.
    long value = 0;
    while (at < argument.size() && std::isdigit(static_cast<unsigned char>(argument[at])) &&
           value <= 65535)
        value = value * 10 + (argument[at++] - '0');
    port = static_cast<int>(value);
}

std::string ApplyBackspaces(std::string_view line)
{
    std::string result;
    result.reserve(line.size());
    // A backspace at the start is dropped: "ab\b\b\bc" gives "c".
    for (char c : line) {
        if (c != '\b')
            result += c;
        else if (!result.empty())
            result.pop_back();
    }
    return result;
}

TelnetLineEnd FindTelnetLineEnd(std::string_view fresh)
{
    TelnetLineEnd end;
    // CR LF wins even behind an earlier lone LF: "a\nb\r\n" gives textLength 3 and consume 5.
    std::size_t at = fresh.find("\r\n");
    std::size_t markLength = 2;
    if (at == std::string_view::npos) {
        markLength = 1;
        at = fresh.find('\n');
        if (at == std::string_view::npos) {
            // A CR whose LF has not arrived yet also ends the line here and sets bareCr.
            at = fresh.find('\r');
            end.bareCr = at != std::string_view::npos;
        }
    }
    if (at == std::string_view::npos)
        return end;
    end.found = true;
    end.textLength = at;
    end.consume = at + markLength;
    return end;
}

/*
 * Tests whether a line arrived complete and builds the other helpers on that test: where a
 * command's argument lies, whether a client line may be acted on, and the loop that reads until
 * one may.
 */
#include "relay/ProtocolLine.h"

#include <array>

#include "core/TextConvert.h"

namespace {

constexpr int CommandLineSize = 4096;

} // namespace

bool IsWholeLine(std::string_view line)
{
    return line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
}

std::string_view WithoutLineEnd(std::string_view line)
{
    if (IsWholeLine(line))
        line.remove_suffix(2);
    return line;
}

TraceSecret CommandArgumentSecret(std::string_view line, std::string_view command)
{
    const std::string_view text = WithoutLineEnd(line);
    if (!StartsWithNoCase(text, command) || text.size() <= command.size())
        return {};
    // With "PASS " as command, "PASS abc\r\n" gives offset 5 and length 3.
    return {command.size(), text.size() - command.size()};
}

bool IsCleanCommandLine(std::string_view line)
{
    // The explicit length keeps the NUL in the search set: as a plain C string the set would be
    // empty and no line would be refused.
    return IsWholeLine(line) && WithoutLineEnd(line).find_first_of(std::string_view("\0\r", 2)) ==
                                    std::string_view::npos;
}

int ReadClientCommand(CServiceBasic& service, SOCKET client, const char* malformedAnswer,
                      std::string& line)
{
    std::array<char, CommandLineSize> buffer{};
    for (;;) {
        std::size_t length = 0;
        if (!service.ReadLine(client, buffer.data(), CommandLineSize, &length,
                              CServiceBasic::LineEnd::LfOnly))
            return 0;
        // Copied by length, so that a NUL inside the line is still there for IsCleanCommandLine to
        // find.
        line.assign(buffer.data(), length);
        if (!IsWholeLine(line))
            return 0;
        if (IsCleanCommandLine(line))
            return 1;
        if (!service.SendText(client, malformedAnswer))
            return 0;
    }
}

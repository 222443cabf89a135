#include "relay/ProtocolLine.h"

#include "core/TextConvert.h"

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
    return {command.size(), text.size() - command.size()};
}

#include "relay/ProtocolLine.h"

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

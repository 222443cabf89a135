#pragma once
// Bytes from outside that must become text (log lines, page titles, credentials): valid UTF-8
// is kept as it is, anything else is read as Windows-1252 so that no byte is lost.
#include <string>
#include <string_view>

std::string BytesToText(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

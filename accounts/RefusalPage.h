#pragma once
// Pages sent to refused clients, built from an administrator's template. Values from outside
// (addresses, names, MAC texts, URLs) are escaped for HTML pages and freed of control
// characters for plain-text pages, so a client can neither inject markup nor break lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/MarkupEscape.h"

// Prefix put in front of a template that does not carry its own status line.
inline constexpr const char* REFUSAL_PAGE_PREFIX = "HTTP/1.0 200 OK\r\nServer: Proxy\r\n\r\n";

// Builds a page: the prefix unless the template begins with "HTTP/" (any case), then every
// placeholder replaced by its value. With plainText the template's tags are stripped first and
// values are inserted without control characters; otherwise values are HTML-escaped.
std::string BuildRefusalPage(std::string_view pageTemplate,
                             const std::vector<std::pair<std::string, std::string>>& values,
                             bool plainText);

// A refused answer as a whole: the page of BuildRefusalPage (HTML) with "HTTP/1.0 403
// Forbidden", its type and its length, the connection closing after it. A template that begins
// with its own status line keeps its header, which gains the length and the close where it
// does not name them.
std::string BuildRefusalAnswer(std::string_view pageTemplate,
                               const std::vector<std::pair<std::string, std::string>>& values);

// Removes every character from each "<" up to and including the next ">", and every stray ">".
// An unclosed "<" removes the rest of the text.
void StripHtmlTags(std::string& text);
// The same on a zero-terminated UTF-16 buffer, the result cut to capacity - 1 characters.
void StripHtmlTagsInBuffer(char16_t* buffer, std::size_t capacity);

// The text without control characters (CR, LF, NUL and the rest below 0x20, and DEL).
std::string RemoveControlCharacters(std::string_view text);

/*
 * Finds the tags in a lower-cased copy of the block but cuts the title from the block itself, so
 * its letters keep their case.
 */
#include "webproxy/PageTitle.h"

#include <algorithm>

#include "core/TextConvert.h"

int ExtractPageTitle(std::string_view block, std::string& title)
{
    // Cleared first, so that a failed call leaves no earlier title behind.
    title.clear();
    block = block.substr(0, std::min(block.find('\0'), block.size()));
    // ASCII lower-casing keeps every byte where it was, so positions carry over.
    std::string lower = ToLowerAscii(block);
    std::size_t open = lower.find("<title>");
    if (open == std::string::npos) {
        return 0;
    }
    std::size_t start = open + 7;
    std::size_t close = lower.find("</title>", start);
    if (close == std::string::npos) {
        return 0;
    }
    std::string bytes;
    for (char c : block.substr(start, close - start)) {
        if (c != '\r' && c != '\n') {
            bytes += c;
        }
    }
    // Searches the whole block, so a declaration after the title counts too.
    bool declaredUtf8 = block.find("charset=utf-8") != std::string_view::npos;
    title = declaredUtf8 ? Utf8ToText(bytes) : BytesToText(bytes);
    return 1;
}

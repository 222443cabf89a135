/*
 * Sorts the arguments by key into a result that starts with the defaults, so a key that is not
 * given keeps its default.
 */
#include "viewer/ViewerArgs.h"

#include "platform/AsciiText.h"

#include <string_view>

ViewerArgs ParseViewerArgs(const std::vector<std::string>& args)
{
    static constexpr std::string_view kUrlKey = "url=";
    static constexpr std::string_view kTitleKey = "title=";

    ViewerArgs result;
    for (const std::string& arg : args) {
        // An empty argument has no first character to skip, and substr(1) would throw on it.
        if (arg.empty())
            continue;
        const std::string_view rest = std::string_view(arg).substr(1);
        if (StartsWithNoCase(rest, kUrlKey))
            result.url = std::string(rest.substr(kUrlKey.size()));
        else if (StartsWithNoCase(rest, kTitleKey))
            result.title = std::string(rest.substr(kTitleKey.size()));
    }
    return result;
}

/*
 * Applies the "##" rule and then cuts at the last '#', leaving result untouched on failure.
 */
#include "relay/ServerLogin.h"

bool SplitServerLogin(std::string_view login, DoubleHashRule rule, ServerLogin& result)
{
    const std::size_t doubleHash = login.find("##");
    if (doubleHash != std::string_view::npos) {
        if (rule == DoubleHashRule::DropFromIt)
            login = login.substr(0, doubleHash);
        else if (rule == DoubleHashRule::DropThroughIt)
            login = login.substr(doubleHash + 2);
    }
    // "a#b##c#d" gives a at b with DropFromIt, c at d with DropThroughIt, and "a#b##c" at d with
    // None.
    const std::size_t hash = login.rfind('#');
    if (hash == std::string_view::npos)
        return false;
    result.User = std::string(login.substr(0, hash));
    result.Host = std::string(login.substr(hash + 1));
    return true;
}

/*
 * Answers questions about the joined Windows domain by running the winbind tool and parsing its
 * text output. Both listings go through ListNames, which first has JoinedWinbindDomain turn the
 * typed name into the short name winbind itself reports, then asks for the names and strips their
 * domain prefix. Nothing is cached, so each listing starts the tool several times, and each run
 * may take up to the timeout.
 */
#include "platform/WinbindAccounts.h"

#include <cstdlib>
#include <sstream>

#include "platform/AsciiText.h"
#include "platform/Process.h"

namespace {

// A domain controller that does not answer must not hold the caller for ever.
constexpr int WBINFO_TIMEOUT_MS = 20000;
constexpr std::size_t MAX_DOMAIN_NAME = 255;

bool RunWbinfo(const std::vector<std::string>& arguments, std::string& output)
{
    // Every argument is its own argv element, so spaces or shell characters in it have no special
    // meaning.
    std::vector<std::string> argv{WbinfoCommand()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::RunForOutput(argv, &output, WBINFO_TIMEOUT_MS) == 0;
}

// Splits the tool's output into trimmed lines and drops blank ones, so a final newline does not
// become an empty account name.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = Trim(line);
        if (!trimmed.empty())
            lines.push_back(std::move(trimmed));
    }
    return lines;
}

// The value of a "Key : value" line of the domain information.
std::string InfoValue(const std::string& info, std::string_view key)
{
    for (const std::string& line : Lines(info)) {
        const std::size_t colon = line.find(':');
        // The first line with this key wins. The view points into a temporary string that lives
        // until the end of the condition, so it must not be kept beyond it.
        if (colon != std::string::npos && EqualsNoCase(TrimView(line.substr(0, colon)), key))
            return Trim(line.substr(colon + 1));
    }
    return {};
}

int ListNames(const std::string& typed, const char* option, std::vector<std::string>& names)
{
    // From here on the name is the one winbind reported, whatever case or DNS form was typed; the
    // prefix comparison below relies on that.
    const std::string domain = JoinedWinbindDomain(typed);
    if (domain.empty())
        return 0;
    std::string separator;
    // If the separator cannot be read, the usual backslash is taken rather than giving up the
    // listing.
    if (!RunWbinfo({"--separator"}, separator) || Trim(separator).empty())
        separator = "\\";
    const std::string prefix = domain + Trim(separator);
    std::string output;
    if (!RunWbinfo({"--domain=" + domain, option}, output))
        return 0;
    for (const std::string& line : Lines(output))
        names.push_back(StartsWithNoCase(line, prefix) ? line.substr(prefix.size()) : line);
    return 1;
}

} // namespace

std::string WbinfoCommand()
{
    const char* value = std::getenv("TARVIXO_WBINFO");
    return (value && *value) ? value : "wbinfo";
}

bool IsDomainName(const std::string& name)
{
    if (name.empty() || name.size() > MAX_DOMAIN_NAME)
        return false;
    const auto isAlnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // Refusing a leading '-' or '.' keeps a typed name from looking like an option of the tool.
    if (!isAlnum(name.front()))
        return false;
    for (char c : name) {
        if (!isAlnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

std::string JoinedWinbindDomain(const std::string& typed)
{
    if (!IsDomainName(typed))
        return {};
    std::string output;
    if (!RunWbinfo({"--own-domain"}, output))
        return {};
    const std::string own = Trim(output);
    // The tool's answer is checked like typed text, since it becomes part of the next command's
    // arguments.
    if (!IsDomainName(own))
        return {};
    if (EqualsNoCase(typed, own))
        return own;
    // The domain may have been typed by its DNS name.
    if (RunWbinfo({"--domain-info=" + own}, output) &&
        EqualsNoCase(typed, InfoValue(output, "Alt_Name")))
        return own;
    return {};
}

int ListWinbindUsers(const std::string& domain, std::vector<std::string>& users)
{
    return ListNames(domain, "-u", users);
}

int ListWinbindGroups(const std::string& domain, std::vector<std::string>& groups)
{
    return ListNames(domain, "-g", groups);
}

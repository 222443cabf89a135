/*
 * Turns the text of the resolver configuration into a ResolverConfig and checks the name-service
 * switch text for one accepted source order. ParseResolverConfig goes through the lines, splits
 * them with Words and passes options to ApplyOption; the defaults for servers and search domains
 * are filled in after the last line, when it is known what was listed. Supported starts true and,
 * once a line has cleared it, stays false.
 */
#include "platform/ResolverConfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <sstream>

namespace {

// Bounds the system resolver applies to its options.
constexpr int kMaxNdots = 15;
constexpr int kMaxTimeout = 30;
constexpr int kMaxAttempts = 5;

std::vector<std::string> Words(std::string_view line)
{
    std::vector<std::string> words;
    std::istringstream stream{std::string(line)};
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// "name:value" options with a number; false when option is not name.
bool NumberOption(const std::string& option, std::string_view name, int limit, int& value)
{
    if (option.size() <= name.size() || option.compare(0, name.size(), name) != 0 ||
        option[name.size()] != ':')
        return false;
    int number = 0;
    const char* first = option.data() + name.size() + 1;
    const char* last = option.data() + option.size();
    // Parsing stops at the first character that is no digit, so "ndots:3x" gives 3. "ndots:20" is
    // cut to 15. "ndots:x", "ndots:-1" or a number too large for int leave the value as it was,
    // but the option still counts as recognised.
    const auto parsed = std::from_chars(first, last, number);
    if (parsed.ec == std::errc() && number >= 0)
        value = std::min(number, limit);
    return true;
}

void ApplyOption(const std::string& option, ResolverConfig& config)
{
    if (NumberOption(option, "ndots", kMaxNdots, config.Ndots))
        return;
    if (NumberOption(option, "timeout", kMaxTimeout, config.TimeoutSeconds)) {
        // "timeout:0" becomes 1, as does "attempts:0" below.
        config.TimeoutSeconds = std::max(config.TimeoutSeconds, 1);
        return;
    }
    if (NumberOption(option, "attempts", kMaxAttempts, config.Attempts)) {
        config.Attempts = std::max(config.Attempts, 1);
        return;
    }
    if (option == "no-tld-query")
        config.NoTldQuery = true;
    else if (option == "use-vc" || option == "rotate" || option == "inet6")
        config.Supported = false;
    // Others (edns0, trust-ad, single-request, no-aaaa, ...) change nothing about an A answer.
}

} // namespace

ResolverConfig ParseResolverConfig(std::string_view text, std::string_view hostName)
{
    ResolverConfig config;
    // Tells a missing search line from one that lists no usable domain: after "search ." the list
    // ends up empty, and the host name's domain is still not added.
    bool searchListed = false;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const std::vector<std::string> words = Words(line);
        // A keyword without a value is skipped whole, so a bare "search" neither clears an earlier
        // list nor blocks the default.
        if (words.size() < 2)
            continue;
        const std::string& keyword = words[0];
        if (keyword == "nameserver") {
            // Comes before the address is looked at, so an IPv6 server listed after three IPv4
            // ones does not clear Supported.
            if (config.Servers.size() >= ResolverConfig::MaxServers)
                continue;
            in_addr v4{};
            in6_addr v6{};
            // inet_pton already stores network byte order. It refuses an IPv6 address with a zone,
            // such as "fe80::1%eth0", hence the test for '%'. Other text that is no address is
            // ignored.
            if (inet_pton(AF_INET, words[1].c_str(), &v4) == 1)
                config.Servers.push_back(v4.s_addr);
            else if (inet_pton(AF_INET6, words[1].c_str(), &v6) == 1 ||
                     words[1].find('%') != std::string::npos)
                config.Supported = false;
        } else if (keyword == "domain" || keyword == "search") {
            // The last of these lines holds; "domain" names one domain.
            config.Search.assign(words.begin() + 1,
                                 keyword == "domain" ? words.begin() + 2 : words.end());
            searchListed = true;
        } else if (keyword == "sortlist") {
            config.Supported = false; // reorders the addresses of an answer
        } else if (keyword == "options") {
            for (std::size_t i = 1; i < words.size(); ++i)
                ApplyOption(words[i], config);
        }
    }
    if (config.Servers.empty())
        config.Servers.push_back(htonl(INADDR_LOOPBACK));
    // The host name "pc.example.org" gives the domain "example.org"; "pc" and "pc." give none.
    const std::size_t dot = hostName.find('.');
    if (!searchListed && dot != std::string_view::npos && dot + 1 < hostName.size())
        config.Search.emplace_back(hostName.substr(dot + 1));
    // A search domain of "." is the root: the name as given.
    std::erase(config.Search, std::string("."));
    // Drops one closing dot, so "example.org." is kept as "example.org".
    for (std::string& domain : config.Search)
        if (domain.size() > 1 && domain.back() == '.')
            domain.pop_back();
    return config;
}

bool HostsLookupIsFilesThenDns(std::string_view nsswitchText)
{
    std::istringstream lines{std::string(nsswitchText)};
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        const std::size_t start = line.find_first_not_of(" \t");
        // 5 is the length of "hosts". What follows must be a colon, after blanks or directly, so
        // "hosts : files dns" is taken and "hostsx: files dns" is not.
        if (start == std::string::npos || line.compare(start, 5, "hosts") != 0)
            continue;
        const std::size_t colon = line.find_first_not_of(" \t", start + 5);
        if (colon == std::string::npos || line[colon] != ':')
            continue;
        // The first hosts line decides. "files dns" matches with whatever blanks between; "dns
        // files", "files" alone and "files [NOTFOUND=return] dns" do not.
        return Words(std::string_view(line).substr(colon + 1)) ==
               std::vector<std::string>{"files", "dns"};
    }
    return false; // without the line the system's default order differs
}

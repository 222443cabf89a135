/*
 * Matches request values against the public names of the map table and translates names inside
 * headers: Referer towards the internal server, Location and Set-Cookie back towards the public
 * side. The table lookups build names with their port through one helper, so comparison and output
 * follow the same port 80 rule. The two reverse rewrites never see the table; their caller hands
 * them both names. No state is kept between calls.
 */
#include "relay/MapHttpNames.h"

#include <algorithm>
#include <vector>

#include "core/TextConvert.h"

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kDomainAttribute = "; domain=";

std::string NameWithPort(const std::string& host, int port)
{
    return port == 80 ? host : host + ":" + std::to_string(port);
}

// Returns a view into the caller's text, which must outlive it. Without a colon, find gives npos
// and the whole name comes back.
std::string_view HostPart(std::string_view name) { return name.substr(0, name.find(':')); }

} // namespace

std::string MapPublicName(const PortMapEntry& entry)
{
    return NameWithPort(entry.HostSource, entry.PortIn);
}

std::string MapInternalName(const PortMapEntry& entry)
{
    return NameWithPort(entry.Host, entry.PortOut);
}

int ChooseEntry(std::span<const PortMapEntry> table, int portIn, std::string_view host)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PortMapEntry& entry = table[i];
        // The port is part of the compared name: an entry with PortIn 8080 needs a Host value
        // ending in ":8080".
        if (entry.Type == PORTMAP_HTTP && entry.PortIn == portIn &&
            EqualsNoCase(MapPublicName(entry), host))
            return static_cast<int>(i);
    }
    return -1;
}

std::string RewriteReferer(std::span<const PortMapEntry> table, int portIn,
                           std::string_view referer)
{
    for (const PortMapEntry& entry : table) {
        const std::string prefix = std::string(kHttpScheme) + MapPublicName(entry);
        if (entry.Type != PORTMAP_HTTP || entry.PortIn != portIn ||
            !StartsWithNoCase(referer, prefix))
            continue;
        // The first entry whose name matches decides; later ones are not tried.
        if (entry.ChangeHost != 1)
            return {};
        return "Referer: http://" + MapInternalName(entry) +
               std::string(referer.substr(prefix.size())) + "\r\n";
    }
    return {};
}

std::string RewriteLocation(std::string_view location, std::string_view publicName,
                            std::string_view internalName)
{
    const std::string prefix = std::string(kHttpScheme) + std::string(internalName);
    // A match ignores case but covers equally many characters, so prefix.size() is the right cut
    // whatever the spelling.
    if (!StartsWithNoCase(location, prefix))
        return {};
    return "Location: http://" + std::string(publicName) +
           std::string(location.substr(prefix.size())) + "\r\n";
}

std::string RewriteSetCookie(std::string_view cookie, std::string_view publicName,
                             std::string_view internalName)
{
    const std::size_t at = ToLowerAscii(cookie).find(kDomainAttribute);
    if (at == std::string::npos)
        return {};
    // The attribute alone: up to the next "; " behind it.
    std::string attribute(cookie.substr(at));
    // Starting at 2 passes the attribute's own leading "; ", which would otherwise match at once
    // and leave nothing.
    const std::size_t next = attribute.find("; ", 2);
    if (next != std::string::npos)
        attribute.resize(next);
    // An empty domain ends here, which also keeps domain.front() below valid.
    if (attribute.size() <= kDomainAttribute.size())
        return {};
    const std::string_view domain = std::string_view(attribute).substr(kDomainAttribute.size());
    const std::string_view internalHost = HostPart(internalName);
    // The min stops the subtraction from wrapping when domain is longer than the host; the tail is
    // then the whole host and the comparison fails.
    const std::string_view tail =
        internalHost.substr(internalHost.size() - std::min(internalHost.size(), domain.size()));
    if (!EqualsNoCase(domain, tail))
        return {};
    const std::size_t labelCount = static_cast<std::size_t>(
        std::count(attribute.begin(), attribute.end(), '.') + (domain.front() != '.' ? 1 : 0));

    std::vector<std::string_view> labels;
    const std::string_view publicHost = HostPart(publicName);
    for (std::size_t start = 0; start <= publicHost.size();) {
        std::size_t dot = publicHost.find('.', start);
        if (dot == std::string_view::npos)
            dot = publicHost.size();
        if (dot > start)
            labels.push_back(publicHost.substr(start, dot - start));
        start = dot + 1;
    }
    std::string newDomain;
    // A public host with fewer labels than the old domain is used whole.
    const std::size_t first = labels.size() - std::min(labels.size(), labelCount);
    for (std::size_t i = first; i < labels.size(); ++i) {
        if (!newDomain.empty())
            newDomain += '.';
        newDomain += labels[i];
    }

    std::string rewritten(cookie);
    const std::string replacement = std::string(kDomainAttribute) + newDomain;
    // Searching on behind each replacement keeps the loop finite even when the new text contains
    // the old attribute.
    for (std::size_t pos = rewritten.find(attribute); pos != std::string::npos;
         pos = rewritten.find(attribute, pos + replacement.size()))
        rewritten.replace(pos, attribute.size(), replacement);
    return "Set-Cookie: " + rewritten + "\r\n";
}

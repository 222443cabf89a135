/*
 * Brings Host and the site named by Origin or Referer into one normal form and compares them as
 * text; one mismatch is enough for true.
 */
#include "webproxy/RequestOrigin.h"

#include "core/TextConvert.h"

namespace {

std::string NormalAuthority(std::string_view authority, bool http)
{
    std::string out = ToLowerAscii(authority);
    // "example.com:80" becomes "example.com", while for other schemes ":80" stays, as it is not
    // their default.
    if (http && out.size() > 3 && out.ends_with(":80"))
        out.resize(out.size() - 3);
    return out;
}

} // namespace

std::string OriginAuthority(std::string_view value)
{
    value = TrimView(value);
    const std::size_t scheme = value.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
        return {};
    const bool http = EqualsNoCase(value.substr(0, scheme), "http");
    std::string_view rest = value.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos)
        rest = rest.substr(at + 1);
    return NormalAuthority(rest, http);
}

bool IsCrossSiteRequest(std::string_view host, std::string_view origin, std::string_view referer)
{
    // Host carries no scheme, so it is treated as http.
    const std::string own = NormalAuthority(TrimView(host), true);
    for (std::string_view named : {origin, referer}) {
        if (TrimView(named).empty())
            continue;
        const std::string authority = OriginAuthority(named);
        // A header that is present but names no site, such as "null", gives an empty authority and
        // so counts as foreign.
        if (own.empty() || authority != own)
            return true;
    }
    return false;
}

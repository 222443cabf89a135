#pragma once
// Whether a request that changes state came from a page of another site: browsers name the
// page's site in Origin (and Referer), and attach Basic credentials to any site's form posts.
#include <string>
#include <string_view>

// The "host[:port]" of an Origin or Referer value, in lower case, without the default port
// of http; empty when the value names none ("null", garbage).
std::string OriginAuthority(std::string_view value);

// True when Origin or Referer is present and names another host:port than Host (or Host is
// missing then). A request with neither header is not refused: non-browser clients send none.
bool IsCrossSiteRequest(std::string_view host, std::string_view origin, std::string_view referer);

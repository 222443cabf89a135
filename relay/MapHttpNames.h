#pragma once
// The names that an HTTP port map puts in place of each other: the public name that browsers
// use (HostSource on PortIn) and the internal name of the web server behind it (Host on
// PortOut), and the header rewrites between them. Pure functions over the map table.
#include <span>
#include <string>
#include <string_view>

#include "core/Settings.h"

// "host" on port 80, else "host:port".
std::string MapPublicName(const PortMapEntry& entry);
std::string MapInternalName(const PortMapEntry& entry);

// Index of the first HTTP entry on local port portIn whose public name equals the Host value
// (without regard to case), or -1.
int ChooseEntry(std::span<const PortMapEntry> table, int portIn, std::string_view host);

// The rewritten "Referer:" line (with CR LF) when the value names, in its "http://" public
// name, an HTTP entry of portIn with ChangeHost 1; an empty text when the line stays.
std::string RewriteReferer(std::span<const PortMapEntry> table, int portIn,
                           std::string_view referer);

// The rewritten "Location:" line when the value begins with "http://" and the internal name;
// an empty text when the line stays.
std::string RewriteLocation(std::string_view location, std::string_view publicName,
                            std::string_view internalName);

// The rewritten "Set-Cookie:" line when the cookie's "; domain=" attribute is a tail of the
// internal host: the domain becomes as many trailing labels of the public host as it had.
// An empty text when the line stays.
std::string RewriteSetCookie(std::string_view cookie, std::string_view publicName,
                             std::string_view internalName);

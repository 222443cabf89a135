#pragma once
// TXT records through the system resolver (the servers of /etc/resolv.conf). The resolver
// accepts a reply only from a server it asked, with the query's id and question.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DnsClient.h"

namespace platform {

// The strings of the name's TXT records, joined with nothing between them, in answer order;
// the joining stops at the first answer record that is not TXT or holds no string. At most
// maxLength bytes are taken (the rest is dropped). false when the query fails or nothing is
// found.
bool DnsQueryTxt(std::string_view name, std::string& text, std::size_t maxLength);

// The IPv4 "nameserver" lines of a resolver configuration file, in file order (port 53); like
// the resolver, 127.0.0.1 when there is none.
std::vector<DnsServerAddress> ReadResolverServers(const std::string& path = "/etc/resolv.conf");

} // namespace platform

/*
 * Asks the system resolver for TXT records and unpacks the reply with the ns_ parser; separately,
 * reads nameserver addresses from a configuration file. Each query opens and closes its own
 * resolver state, so calls share none. The caller's text grows record by record, and its size so
 * far bounds the next append.
 */
#include "platform/DnsTxtQuery.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <array>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr int MaxReply = 65536;

// Appends the character-strings of one TXT record's data; false when it holds none.
bool AppendTxtStrings(const unsigned char* data, std::size_t length, std::string& text,
                      std::size_t maxLength)
{
    bool any = false;
    std::size_t at = 0;
    // Each string is a length byte followed by that many bytes: for 3 a b c 2 d e, at goes 0, 4,
    // 7. A length that overruns the data ends the walk and keeps the strings before it.
    while (at < length) {
        const std::size_t size = data[at];
        if (at + 1 + size > length)
            break;
        // The limit counts text from earlier records too: with maxLength 5 and 3 bytes held, a
        // 4-byte string adds 2.
        const std::size_t room = maxLength > text.size() ? maxLength - text.size() : 0;
        text.append(reinterpret_cast<const char*>(data + at + 1), std::min(size, room));
        any = true;
        at += 1 + size;
    }
    return any;
}

} // namespace

bool DnsQueryTxt(std::string_view name, std::string& text, std::size_t maxLength)
{
    text.clear();
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return false;
    std::vector<unsigned char> reply(MaxReply);
    const std::string query(name);
    const int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_txt, reply.data(),
                                  static_cast<int>(reply.size()));
    res_nclose(&state);
    if (length <= 0)
        return false;
    ns_msg message;
    // The returned length can exceed the buffer when the reply was cut, so it is capped before
    // parsing.
    if (ns_initparse(reply.data(), std::min(length, MaxReply), &message) != 0)
        return false;
    bool found = false;
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_txt ||
            !AppendTxtStrings(ns_rr_rdata(record), ns_rr_rdlen(record), text, maxLength))
            break;
        found = true;
    }
    return found;
}

std::vector<DnsServerAddress> ReadResolverServers(const std::string& path)
{
    std::vector<DnsServerAddress> servers;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        words >> keyword >> address;
        in_addr parsed{};
        // IPv6 and malformed addresses fail to parse as AF_INET and are skipped.
        if (keyword == "nameserver" && inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            servers.push_back({parsed.s_addr, 53});
    }
    if (servers.empty())
        servers.push_back({htonl(INADDR_LOOPBACK), 53}); // the resolver's own default
    return servers;
}

} // namespace platform

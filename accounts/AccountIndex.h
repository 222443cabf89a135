#pragma once
// Look-ups into the account list without walking it: the accounts of a name (without case),
// the address accounts whose range holds a client, and the MAC accounts without a range by
// their MAC address (without case). Built from one version of the list; the store rebuilds it
// whenever the list is replaced or edited.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/AccountRecord.h"

class CAccountIndex {
public:
    CAccountIndex() = default;
    explicit CAccountIndex(const std::vector<AccountRecord>& accounts);

    // Indexes of the accounts named name (ASCII case ignored), in list order.
    const std::vector<int>& Named(std::string_view name) const;
    // The first of them, or -1.
    int FirstNamed(std::string_view name) const;

    // Every account whose walk for this client can do more than skip it, in list order:
    // address accounts whose range holds clientHostOrder, MAC accounts without a range whose
    // address is clientMac (empty: none), and accounts of the given user name (null or empty:
    // none). The walk still judges each one.
    void Candidates(std::uint32_t clientHostOrder, const char* user, std::string_view clientMac,
                    std::vector<int>& out) const;
    // The first MAC account without a range that a walk judges (enabled, connections allowed,
    // not a plain group), or -1: only with one does a client's MAC address matter to a walk.
    int FirstWalkableMacAccount() const { return m_firstWalkableMac; }

    // Whether some account identifies by user and password alone and can be reached by a walk:
    // for the HTTP and SOCKS services a client without a matching account is then asked for
    // its credentials.
    bool HasPasswordOnlyAccount() const { return m_passwordOnly; }

private:
    struct Range {
        std::uint32_t Low = 0;
        std::uint32_t High = 0;
        int Account = 0;
    };
    void BuildRangeMaxima(std::size_t begin, std::size_t end);
    void CollectRanges(std::size_t begin, std::size_t end, std::uint32_t client,
                       std::vector<int>& out) const;

    std::unordered_map<std::string, std::vector<int>> m_byName; // lower-case name
    // Address ranges sorted by their low end, read as an implicit balanced tree (the middle of
    // each span is its root); m_spanHigh[i] is the highest end in the span rooted at i.
    std::vector<Range> m_ranges;
    std::vector<std::uint32_t> m_spanHigh;
    std::unordered_map<std::string, std::vector<int>> m_byMac; // lower-case MAC text
    int m_firstWalkableMac = -1;
    bool m_passwordOnly = false;
};

// The client's IPv4 address (network byte order) as the number that ranges compare.
std::uint32_t AddressHostOrder(std::uint32_t addressNet);

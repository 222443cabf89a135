/*
 * Builds the look-ups in one pass over the account list and answers queries with positions in that
 * list, so an index fits only the version it was built from. Names and MAC texts are hashed in
 * lower case; address ranges are sorted by their low end and paired with a table of highest ends
 * that lets a search drop whole spans. Candidates gathers hits from all three sources and merges
 * them into one ascending list without duplicates.
 */
#include "accounts/AccountIndex.h"

#include <algorithm>

#include "platform/AsciiText.h"

namespace {

// Named returns a reference, so an unknown name needs an empty list that outlives the call.
const std::vector<int> NoAccounts;

// A group takes part in a walk only as a system group.
bool CanBeWalked(const AccountRecord& account)
{
    // MaxConn 0 rules an account out, while the default of -1 passes.
    return account.Enable && account.MaxConn != 0 &&
           (!account.IsGroup || EqualsNoCase(account.Password.str(), WINDOWS_ACCOUNT_PASSWORD));
}

} // namespace

std::uint32_t AddressHostOrder(std::uint32_t addressNet)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNet);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

CAccountIndex::CAccountIndex(const std::vector<AccountRecord>& accounts)
{
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const AccountRecord& account = accounts[i];
        const int index = static_cast<int>(i);
        m_byName[ToLowerAscii(account.UserName.str())].push_back(index);
        // The branches exclude each other: an account with both address and MAC enabled is filed
        // under its range only.
        if (account.EnableIPAddress) {
            m_ranges.push_back({AddressHostOrder(account.IPAddressLow),
                                AddressHostOrder(account.IPAddressHigh), index});
        } else if (account.EnableMACAddress) {
            m_byMac[ToLowerAscii(account.MACAddress.str())].push_back(index);
            if (m_firstWalkableMac < 0 && CanBeWalked(account))
                m_firstWalkableMac = index;
        } else if (account.EnableUserPassword && CanBeWalked(account)) {
            m_passwordOnly = true;
        }
    }
    // CollectRanges stops at the first low end above the client, which is right only in this
    // order.
    std::sort(m_ranges.begin(), m_ranges.end(),
              [](const Range& a, const Range& b) { return a.Low < b.Low; });
    m_spanHigh.resize(m_ranges.size());
    BuildRangeMaxima(0, m_ranges.size());
}

// Fills both halves before their middle, because the middle's value is taken from theirs. With
// high ends 20, 9, 7 the outer entries get 20 and 7, and the middle one gets 20.
void CAccountIndex::BuildRangeMaxima(std::size_t begin, std::size_t end)
{
    if (begin >= end)
        return;
    const std::size_t middle = begin + (end - begin) / 2;
    BuildRangeMaxima(begin, middle);
    BuildRangeMaxima(middle + 1, end);
    std::uint32_t high = m_ranges[middle].High;
    // This midpoint must match the one the recursive call computes for the left half; otherwise it
    // reads an entry that is not that half's root.
    if (begin < middle)
        high = std::max(high, m_spanHigh[begin + (middle - begin) / 2]);
    if (middle + 1 < end)
        high = std::max(high, m_spanHigh[middle + 1 + (end - middle - 1) / 2]);
    m_spanHigh[middle] = high;
}

// Ranges may overlap, so several can match. With 1-20, 5-9, 12-15 and client 14, the root (5-9)
// has span maximum 20 and is searched: the left gives 1-20, the root itself fails on 9, the right
// gives 12-15.
void CAccountIndex::CollectRanges(std::size_t begin, std::size_t end, std::uint32_t client,
                                  std::vector<int>& out) const
{
    if (begin >= end)
        return;
    const std::size_t middle = begin + (end - begin) / 2;
    if (m_spanHigh[middle] < client)
        return; // no range of this span reaches the client
    CollectRanges(begin, middle, client, out);
    const Range& range = m_ranges[middle];
    if (range.Low > client)
        return; // this range and every one after it start above the client
    if (client <= range.High)
        out.push_back(range.Account);
    CollectRanges(middle + 1, end, client, out);
}

const std::vector<int>& CAccountIndex::Named(std::string_view name) const
{
    const auto it = m_byName.find(ToLowerAscii(name));
    return it == m_byName.end() ? NoAccounts : it->second;
}

int CAccountIndex::FirstNamed(std::string_view name) const
{
    const std::vector<int>& named = Named(name);
    return named.empty() ? -1 : named.front();
}

void CAccountIndex::Candidates(std::uint32_t clientHostOrder, const char* user,
                               std::string_view clientMac, std::vector<int>& out) const
{
    out.clear();
    CollectRanges(0, m_ranges.size(), clientHostOrder, out);
    if (!clientMac.empty()) {
        // The walk never matches an empty MAC address, so none is looked up.
        const auto mac = m_byMac.find(ToLowerAscii(clientMac));
        if (mac != m_byMac.end())
            out.insert(out.end(), mac->second.begin(), mac->second.end());
    }
    if (user != nullptr && user[0] != '\0') {
        const std::vector<int>& named = Named(user);
        out.insert(out.end(), named.begin(), named.end());
    }
    // An account can be found both by address and by name. unique drops only neighbouring
    // duplicates, so the sort must come first; it also restores list order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

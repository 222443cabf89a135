// Web filters: site, URL and content filters of the connection's account, and resolution through
// the filter's own DNS servers. The store lock is held only to copy the filter, and not at all
// for a connection whose account has the filter asked for off (the common case, asked by every
// request).
#include "accounts/ServiceAccount.h"

#include "accounts/OwnConnectionPage.h"
#include "accounts/RefusalPage.h"
#include "accounts/TranslatedText.h"
#include "accounts/WebFilterMatch.h"
#include "core/Settings.h"
#include "platform/DnsClient.h"

namespace {

constexpr std::size_t FILTER_DISCARD_BYTES = 4096;

// Owns its strings and lists, so matching, page building and DNS queries can go on after the store
// lock is released.
struct FilterCopy {
    std::string UserName;
    WebFilterRecord Filter;
};

void SendFilterPage(const ConnectionSlot& slot, const std::string& pageTemplate,
                    const std::vector<std::pair<std::string, std::string>>& values)
{
    // Every value, the host, URL and Referer from the request included, is HTML-escaped.
    SendPageToOwnConnection(slot, BuildRefusalPage(pageTemplate, values, false),
                            FILTER_DISCARD_BYTES, false);
}

std::string LogText(const std::string& name, const char* type, const std::string& item)
{
    return "Filter Name:" + name + "; Filter Type:" + type + "; Filter Item:" + item;
}

// Which filters of the connection's account are on.
enum : int {
    FILTERS_SITE = 1,
    FILTERS_URL = 2,
    FILTERS_CONTENT = 4,
    FILTERS_DNS = 8,
};

// FILTERS_* bits of the connection's account (0 without an account or a filter), kept with the
// connection's account until the store changes.
int FiltersOn(CServiceAccount& service, const ConnectionSlot* slot)
{
    if (slot == nullptr)
        return 0;
    // Found before the store lock is taken. Without an account object the bits are still worked
    // out below, but there is nowhere to keep them.
    const std::shared_ptr<const ConnectionAccount> account =
        service.m_connectionAccounts.Find(*slot);
    int answer = 0;
    // A kept answer counts only for the change count it was made with, so any store change makes
    // the next request work it out again. The acquire load pairs with the release store at the
    // end.
    if (account && CStoreAnswer::Read(account->FiltersAnswer.load(std::memory_order_acquire),
                                      service.m_store.ChangeCount(), answer))
        return answer;
    std::uint64_t changes = 0;
    bool keep = false;
    {
        std::lock_guard<std::mutex> guard(service.m_store.Lock());
        // Must be read under the same lock as the filter settings. Read after the unlock, it could
        // stamp old bits with a newer count, and they would then pass as current.
        changes = service.m_store.ChangeCount();
        const OnlineUser* entry = service.FindOnlineUserLocked(slot);
        // The connection may have been given another account between the lookup above and this
        // lock. The bits are kept only if the online entry still holds the very same object;
        // otherwise they would be stored with an account they do not describe.
        keep = account && entry != nullptr && entry->Account == account;
        const int index = service.GetAccountIndexLocked(slot);
        const auto& filters = service.m_store.WebFiltersLocked();
        if (index >= 0) {
            const int filter = service.m_store.AccountsLocked()[index].WebFilter;
            // WebFilter is an index into the filter list. A negative or too large one means no
            // filter, and the answer stays 0.
            if (filter >= 0 && filter < static_cast<int>(filters.size())) {
                const WebFilterRecord& on = filters[static_cast<std::size_t>(filter)];
                // The DNS bit depends on the site filter as well: with site and content filters
                // on, the URL filter off and DNS servers named, the answer is 1 + 4 + 8 = 13; with
                // the site filter off, the servers are ignored.
                answer = (on.EnableSiteFilter ? FILTERS_SITE : 0) |
                         (on.EnableURLFilter ? FILTERS_URL : 0) |
                         (on.EnableContentFilter ? FILTERS_CONTENT : 0) |
                         (on.EnableSiteFilter && !on.DNSFilter.str().empty() ? FILTERS_DNS : 0);
            }
        }
    }
    // Done after the unlock, which is enough because the answer travels with its change count: if
    // the store has changed meanwhile, the next reader finds the counts unequal and recomputes.
    if (keep)
        account->FiltersAnswer.store(CStoreAnswer::Make(changes, answer),
                                     std::memory_order_release);
    return answer;
}

// The filter of the connection's account, copied under the store lock; false when the
// connection has no account or the account names no existing filter.
bool CopyAccountFilter(CServiceAccount& service, const ConnectionSlot* slot, FilterCopy& copy)
{
    if (slot == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(service.m_store.Lock());
    const int index = service.GetAccountIndexLocked(slot);
    if (index < 0)
        return false;
    const AccountRecord& account = service.m_store.AccountsLocked()[index];
    const auto& filters = service.m_store.WebFiltersLocked();
    if (account.WebFilter < 0 || account.WebFilter >= static_cast<int>(filters.size()))
        return false;
    // Copied rather than referenced, since the account and filter lists may change as soon as the
    // guard is gone. On every false return above, the caller's copy is left untouched.
    copy.UserName = account.UserName.str();
    copy.Filter = filters[account.WebFilter];
    return true;
}

} // namespace

// Returns 1 when the request is blocked, after sending the refusal page and setting logText; on 0
// nothing is sent and logText keeps its old value.
int CServiceAccount::FilterSite(const ConnectionSlot* slot, const std::string& host, int port,
                                const std::string& referer, std::string& logText)
{
    FilterCopy copy;
    // The bits are asked first so that a connection with this filter off skips the copy. The
    // switch is then tested again on the copy, because the store may change between the two steps.
    // A null slot yields no bits, so slot can be dereferenced further down.
    if ((FiltersOn(*this, slot) & FILTERS_SITE) == 0 || !CopyAccountFilter(*this, slot, copy) ||
        !copy.Filter.EnableSiteFilter)
        return 0;
    const WebFilterRecord& filter = copy.Filter;
    // The prepared list wins when there is one; otherwise the filter text is used as it was
    // entered.
    const std::string list =
        filter.PreparedSiteList.empty() ? filter.SiteFilter.str() : filter.PreparedSiteList;
    // Model 0 treats the list as the sites that are permitted; any other value treats it as the
    // sites that are forbidden.
    const bool permitMode = filter.SiteFilterModel == 0;
    const SiteFilterVerdict verdict = DecideSiteFilter(host, port, referer, list, permitMode);
    if (!verdict.Blocked)
        return 0;
    // The page shows this word translated, while the log line below keeps it in English.
    const char* type = verdict.NotPermitted ? "Permit" : "Forbidden";
    SendFilterPage(*slot, g_Settings.Snapshot()->SitePage,
                   {{"%UserName%", copy.UserName},
                    {"%HostName%", host + ":" + std::to_string(port)},
                    {"%Referer%", referer},
                    {"%FilterName%", filter.Name.str()},
                    {"%Permit%", TranslateText(type)},
                    {"%Item%", verdict.Item}});
    logText = LogText(filter.Name.str(), type, verdict.Item);
    return 1;
}

int CServiceAccount::FilterUrl(const ConnectionSlot* slot, const std::string& url,
                               std::string& logText)
{
    FilterCopy copy;
    if ((FiltersOn(*this, slot) & FILTERS_URL) == 0 || !CopyAccountFilter(*this, slot, copy) ||
        !copy.Filter.EnableURLFilter)
        return 0;
    const UrlFilterVerdict verdict = DecideUrlFilter(url, copy.Filter.URLFilter.str());
    if (!verdict.Blocked)
        return 0;
    // The site page template is shared with FilterSite, so the URL fills both the host and the
    // Referer placeholders.
    SendFilterPage(*slot, g_Settings.Snapshot()->SitePage,
                   {{"%UserName%", copy.UserName},
                    {"%HostName%", url},
                    {"%Referer%", url},
                    {"%FilterName%", copy.Filter.Name.str()},
                    {"%Permit%", TranslateText("Forbidden")},
                    {"%Item%", verdict.Pattern}});
    logText = LogText(copy.Filter.Name.str(), "Forbidden", verdict.Pattern);
    return 1;
}

int CServiceAccount::FilterContent(const ConnectionSlot* slot, const std::string& pageText,
                                   std::string& logText, ContentRefusal refusal)
{
    FilterCopy copy;
    if ((FiltersOn(*this, slot) & FILTERS_CONTENT) == 0 || !CopyAccountFilter(*this, slot, copy) ||
        !copy.Filter.EnableContentFilter)
        return 0;
    const ContentFilterVerdict verdict =
        DecideContentFilter(pageText, copy.Filter.ContentFilter.str());
    if (!verdict.Blocked)
        return 0;
    // For any other kind of refusal nothing is sent from here, but the caller still gets 1 and the
    // log text and has to deal with the client itself.
    if (refusal == ContentRefusal::WholeAnswer) {
        SendPageToOwnConnection(*slot,
                                BuildRefusalAnswer(g_Settings.Snapshot()->ContentPage,
                                                   {{"%UserName%", copy.UserName},
                                                    {"%FilterName%", copy.Filter.Name.str()},
                                                    {"%Item%", verdict.Word}}),
                                FILTER_DISCARD_BYTES, false);
    }
    logText = "Filter Name:" + copy.Filter.Name.str() + "; Filter Item:" + verdict.Word;
    return 1;
}

std::uint32_t CServiceAccount::ResolveWithFilterDns(const ConnectionSlot* slot,
                                                    const std::string& host)
{
    FilterCopy copy;
    if ((FiltersOn(*this, slot) & FILTERS_DNS) == 0 || !CopyAccountFilter(*this, slot, copy) ||
        !copy.Filter.EnableSiteFilter || copy.Filter.DNSFilter.str().empty())
        return 0;
    // The servers are queried with the store lock free, so a slow one does not hold up other users
    // of the store. The 0 returned above means that no filter DNS applies to this connection.
    return ResolveWithDnsServers(host, copy.Filter.DNSFilter.str());
}

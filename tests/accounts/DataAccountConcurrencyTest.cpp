// One store used by many threads at once: copies, replacements, loads and saves. Run under
// ThreadSanitizer; every copy handed out must be one whole version of a list and must stay
// the caller's own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "AccountsFixture.h"
#include "accounts/DataAccount.h"

namespace {

// Version v of the list: v + 1 accounts, each carrying v in its OutgoingIP.
std::vector<AccountRecord> Version(int v)
{
    // Sizes and tags repeat after 20 versions: v = 25 gives six accounts, u0 to u5, with addresses
    // ending in .5. Size and tag thus depend on each other, which is what IsWholeVersion checks.
    std::vector<AccountRecord> accounts(static_cast<size_t>(v % 20 + 1));
    for (size_t i = 0; i < accounts.size(); ++i) {
        accounts[i].UserName = "u" + std::to_string(i);
        accounts[i].OutgoingIP = "10.0.0." + std::to_string(v % 20);
    }
    return accounts;
}

// Reads v from the digits after the last dot of the first address, then expects v + 1 accounts
// that all carry the same tag. A mix of two versions fails on the size or on a tag. An empty list
// passes. The tag has to end in a number, since std::stoi throws on other text.
bool IsWholeVersion(const std::vector<AccountRecord>& accounts)
{
    if (accounts.empty())
        return true;
    const std::string tag = accounts.front().OutgoingIP;
    const int v = std::stoi(tag.substr(tag.rfind('.') + 1));
    if (accounts.size() != static_cast<size_t>(v) + 1)
        return false;
    for (const AccountRecord& a : accounts) {
        if (a.OutgoingIP != tag)
            return false;
    }
    return true;
}

TEST(DataAccountConcurrencyTest, ReadersWritersLoadsAndSaves)
{
    TempFolder dir;
    CDataAccount store;
    store.SetFolders(dir.Path(), dir.File("Log"));
    // Saved before the threads start, so the loading thread finds a file from its first round on.
    store.SetAccounts(Version(0));
    ASSERT_EQ(store.Save(), 1);

    constexpr int Rounds = 200;
    // Threads count failures here, and the total is checked once after the joins.
    std::atomic<int> broken{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                std::vector<AccountRecord> copy;
                store.GetAccounts(copy);
                if (!IsWholeVersion(copy))
                    ++broken;
                for (AccountRecord& a : copy)
                    a.OutgoingIP = "scribbled"; // must not reach the store
                std::vector<WebFilterRecord> filters;
                store.GetWebFilters(filters);
                for (WebFilterRecord& f : filters)
                    f.PreparedSiteList += "x";
                {
                    // The index always describes the list it is read beside.
                    std::lock_guard lock(store.Lock());
                    // With six accounts last is 5: "U5" must be found at 5, regardless of case,
                    // and "u6" must be absent. An empty list holds as well, because last is then
                    // -1, the value for not found. List and index are read under one lock, so no
                    // writer can come between them.
                    const std::vector<AccountRecord>& list = std::as_const(store).AccountsLocked();
                    const int last = static_cast<int>(list.size()) - 1;
                    if (store.IndexLocked().FirstNamed("U" + std::to_string(last)) != last ||
                        store.IndexLocked().FirstNamed("u" + std::to_string(last + 1)) != -1)
                        ++broken;
                }
                AccountRecord one;
                store.GetAccount(0, one);
                (void)store.GetAuthModel();
                (void)store.GetNTDomain();
            }
        });
    }
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < Rounds; ++i) {
                // The two writers run one version apart, so their lists usually differ in size and
                // tag.
                store.SetAccounts(Version(i + w));
                WebFilterRecord f;
                f.PreparedSiteList = "a.example;";
                store.SetWebFilters({f});
                store.SetAuthModel(i % 2);
                store.SetNTDomain(i % 2 ? "." : "WORKGROUP");
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < Rounds / 10; ++i)
            store.Save();
    });
    threads.emplace_back([&] {
        for (int i = 0; i < Rounds / 10; ++i) {
            store.Load();
            // LoadQuotaUsage is called with the store's lock held, whereas Load above is called
            // without it.
            std::lock_guard lock(store.Lock());
            store.LoadQuotaUsage();
        }
    });
    // The threads use this function's locals by reference, so all of them must end before the
    // results are read.
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(broken.load(), 0);
    std::vector<AccountRecord> final;
    store.GetAccounts(final);
    EXPECT_TRUE(IsWholeVersion(final));
    for (const AccountRecord& a : final)
        EXPECT_NE(a.OutgoingIP, "scribbled");
    std::vector<WebFilterRecord> filters;
    store.GetWebFilters(filters);
    // A trailing x would mean that a reader's change to its own copy had reached the store.
    for (const WebFilterRecord& f : filters)
        EXPECT_TRUE(f.PreparedSiteList.empty() || f.PreparedSiteList == "a.example;");
}

} // namespace

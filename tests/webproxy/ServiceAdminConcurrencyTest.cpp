// Logins of the web administration while the administrator password and the accounts change:
// every login is decided against one whole password, and saves never tear the account list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/ServiceTestFixture.h"
#include "core/Settings.h"
#include "core/TempHome.h"
#include "core/UrlCoding.h"
#include "webproxy/ServiceAdmin.h"

using namespace testpeers;

namespace {

// Each client of the test has an address of its own: the readers' logins with a password that
// has just changed are wrong passwords, which slow down the address that sends them.
std::string Request(const char* from, int port, const std::string& user,
                    const std::string& password, const std::string& body = {})
{
    TestSocket client;
    if (!client.Connect(port, "127.0.0.1", from))
        return {};
    std::string request = (body.empty() ? "GET" : "POST") + std::string(" /account HTTP/1.1\r\n") +
                          "Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.Send(request + "\r\n" + body);
    std::string answer;
    for (std::string piece; !(piece = client.RecvSome(5000)).empty();)
        answer += piece;
    return answer.substr(0, answer.find("\r\n"));
}

} // namespace

TEST(ServiceAdminConcurrency, LoginsSeeOneWholePasswordWhileItAndTheAccountsChange)
{
    TempHome home;
    home.Write("web/en_acclistadmin.htm", "<!-- body -->[$username]<!-- tail -->$totaluser");
    home.Write("web/en_acclistuser.htm", "<!-- body -->[$username]<!-- tail -->");
    g_ConnectionPool.Init();
    g_Settings.Modify([](SettingsData& data) {
        data.AdminPassword = "first-password";
        data.Language = "English";
    });
    g_ServiceAccount.m_store.SetFolders(home.Dir(), home.Path("Log"));
    std::atomic<int> notified{0};
    const auto notify = g_ServiceAccount.Hooks().NotifyAccountsChanged;
    g_ServiceAccount.Hooks().NotifyAccountsChanged = [&] { ++notified; };
    std::vector<AccountRecord> accounts(2);
    accounts[0].UserName = "alice";
    accounts[0].Password = "a0";
    accounts[1].UserName = "bob";
    accounts[1].Password = "b";
    g_ServiceAccount.SetAccounts(accounts);

    const int port = FreePort();
    ASSERT_EQ(1, g_ServiceAdmin.Start(port, "127.0.0.1", 1));
    const std::string passwords[] = {"first-password", "second-password"};
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, accepted{0};

    std::vector<std::thread> threads;
    // The administrator's password flips between two values.
    threads.emplace_back([&] {
        for (int i = 1; i <= 20; ++i) {
            const std::string& from = passwords[(i - 1) % 2];
            const std::string& to = passwords[i % 2];
            if (Request("127.0.0.2", port, "admin", from,
                        "changeadminpassword=1&adminpassword=" + to) != "HTTP/1.1 302 Found")
                ++bad;
        }
        done = true;
    });
    // Alice keeps changing her own password; bob's account must never be lost.
    threads.emplace_back([&] {
        for (int i = 1; !done; ++i) {
            const std::string answer =
                Request("127.0.0.3", port, "alice", "a" + std::to_string(i - 1),
                        "edit=1&userid=alice&password=a" + std::to_string(i));
            if (answer != "HTTP/1.1 302 Found")
                ++bad;
        }
    });
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&, reader] {
            const std::string from = "127.0.0." + std::to_string(4 + reader);
            while (!done) {
                const std::string answer =
                    Request(from.c_str(), port, "admin", passwords[reader % 2]);
                if (answer == "HTTP/1.0 200 OK")
                    ++accepted;
                else if (answer != "HTTP/1.0 401 Unauthorized")
                    ++bad;
                if (Request(from.c_str(), port, "bob", "b") != "HTTP/1.0 200 OK")
                    ++bad;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    g_ServiceAdmin.Stop();

    EXPECT_EQ(0, bad.load());
    EXPECT_GT(accepted.load(), 0);
    EXPECT_GT(notified.load(), 0);
    std::vector<AccountRecord> after;
    g_ServiceAccount.GetAccounts(after);
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ("bob", after[1].UserName.str());
    EXPECT_EQ(passwords[0], g_Settings.Snapshot()->AdminPassword); // an even number of flips
    g_ServiceAccount.Hooks().NotifyAccountsChanged = notify;
    g_ServiceAccount.m_store.SetFolders({}, {});
}

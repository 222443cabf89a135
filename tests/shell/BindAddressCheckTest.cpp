// Repair of configured local addresses against an injected list of host addresses: what is
// replaced, what stays, what is saved, and what the engine is told.
#include "shell/BindAddressCheck.h"
#include "accounts/ServiceAccount.h"
#include "core/Settings.h"
#include "core/TempHome.h"
#include "platform/IniFile.h"
#include "platform/NetAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The lambda runs while the globals of this file are initialized, so autostart sync is off before
// any test here loads settings. The bool only gives the call a place to stand.
const bool g_noAutostart = [] {
    g_Settings.SetAutostartSync(false);
    return true;
}();

// The checks get this list instead of the machine's own addresses, so the results do not depend on
// where the tests run.
std::vector<std::uint32_t> Hosts(std::initializer_list<const char*> dotted)
{
    std::vector<std::uint32_t> out;
    for (const char* text : dotted)
        out.push_back(platform::ParseDottedIPv4(text));
    return out;
}

// The result is 1 if the check replaced something and 0 otherwise; the notices are listed in the
// order of the calls.
struct Outcome {
    int result = 0;
    std::vector<std::string> notices;
};

// Runs the check on a program folder whose settings file is ini and whose one account has
// the outgoing address accountAddress.
Outcome Check(TempHome& home, const std::string& ini, const std::string& accountAddress,
              const std::vector<std::uint32_t>& hosts, int notify)
{
    AccountRecord account;
    account.UserName = "alice";
    account.OutgoingIP = accountAddress;
    // Accounts and settings are globals that outlive a test, so both are set anew here, in memory
    // and on disk, before the check runs.
    g_ServiceAccount.SetAccounts({account});
    g_ServiceAccount.SaveAccounts();
    home.Write("Tarvixo.ini", ini);
    // Without this the check would work on the settings of the previous case, as writing the file
    // does not change what is loaded.
    g_Settings.Load();
    Outcome outcome;
    BindAddressNotices notices;
    // Both callbacks hold a reference to the local outcome, so they may be called only while this
    // function runs.
    notices.AccountsChanged = [&] { outcome.notices.push_back("accounts"); };
    notices.SettingsChanged = [&] { outcome.notices.push_back("settings"); };
    outcome.result = CheckBindAddresses(notify, hosts, notices);
    return outcome;
}

std::string Stored(const TempHome& home, const char* section, const char* key)
{
    return platform::IniFile::GetProfileString(home.IniPath(), section, key, "<none>");
}

// The reload replaces the list in memory with the file's content, so a repair that was not saved
// would show the old address.
std::string StoredAccountAddress()
{
    g_ServiceAccount.ReloadAccounts();
    std::vector<AccountRecord> accounts;
    g_ServiceAccount.GetAccounts(accounts);
    return accounts.empty() ? "<none>" : accounts[0].OutgoingIP.str();
}

TEST(BindAddressCheck, OutgoingAddresses)
{
    struct Row {
        const char* meaning;
        const char* configured;
        const char* expected;
        int changed;
    } rows[] = {
        {"the host has it", "192.168.1.7", "192.168.1.7", 0},
        {"none configured", "0.0.0.0", "0.0.0.0", 0},
        {"same /24 as a host address", "192.168.1.99", "192.168.1.7", 1},
        {"no host address near it", "172.16.0.1", "0.0.0.0", 1},
    };
    for (const Row& row : rows) {
        TempHome home;
        const Outcome outcome = Check(home,
                                      std::string("[system]\nAutoDetect=0\n[OutgoinIP]\nHTTP=") +
                                          row.configured + "\nSOCKS=" + row.configured + "\n",
                                      "0.0.0.0", Hosts({"10.0.0.5", "192.168.1.7"}), 0);
        EXPECT_EQ(row.changed, outcome.result) << row.meaning;
        EXPECT_EQ(row.expected, Stored(home, "OutgoinIP", "HTTP")) << row.meaning;
        EXPECT_EQ(row.expected, Stored(home, "OutgoinIP", "SOCKS")) << row.meaning;
        // Changes were made in two of the rows, but with notify 0 no callback may run.
        EXPECT_TRUE(outcome.notices.empty()) << row.meaning;
    }
}

TEST(BindAddressCheck, FirstLocalAddress)
{
    struct Row {
        const char* meaning;
        const char* configured;
        const char* expected;
    } rows[] = {
        {"first entry gone, a host address in its /24", "10.0.0.9;10.0.0.8;", "10.0.0.5;"},
        {"first entry present", "10.0.0.5;10.0.0.8;", "10.0.0.5;10.0.0.8;"},
        {"no ';' at all", "10.0.0.9", "10.0.0.9"},
        {"nothing in its /24: left alone", "172.16.0.9;", "172.16.0.9;"},
    };
    for (const Row& row : rows) {
        TempHome home;
        Check(home, std::string("[system]\nAutoDetect=0\nLocalIP=") + row.configured + "\n",
              "0.0.0.0", Hosts({"10.0.0.5"}), 0);
        // Loads the file again, so the comparison covers the saved list and not just the one in
        // memory.
        g_Settings.Load();
        EXPECT_EQ(row.expected, g_Settings.Snapshot()->LocalIP) << row.meaning;
    }
}

TEST(BindAddressCheck, AccountsAreRepairedAndSaved)
{
    TempHome home;
    const Outcome outcome =
        Check(home, "[system]\nAutoDetect=0\n", "10.0.0.77", Hosts({"10.0.0.5"}), 0);
    // The settings file names no outgoing address, so a repaired account alone is enough for the
    // result 1.
    EXPECT_EQ(1, outcome.result);
    EXPECT_EQ("10.0.0.5", StoredAccountAddress());
}

TEST(BindAddressCheck, NotifyTellsTheEngineWhatChanged)
{
    // Each notice needs both its own change and the notify flag. When both kinds changed, the
    // accounts are announced before the settings, and the comparison of the lists checks this
    // order too.
    struct Row {
        const char* meaning;
        int notify;
        const char* http;
        const char* account;
        std::vector<std::string> notices;
    } rows[] = {
        {"both changed", 1, "10.0.0.9", "10.0.0.77", {"accounts", "settings"}},
        {"settings only", 1, "10.0.0.9", "0.0.0.0", {"settings"}},
        {"nothing changed", 1, "10.0.0.5", "10.0.0.5", {}},
        {"without notify", 0, "10.0.0.9", "10.0.0.77", {}},
    };
    for (const Row& row : rows) {
        TempHome home;
        const Outcome outcome =
            Check(home, std::string("[system]\nAutoDetect=0\n[OutgoinIP]\nHTTP=") + row.http + "\n",
                  row.account, Hosts({"10.0.0.5"}), row.notify);
        EXPECT_EQ(row.notices, outcome.notices) << row.meaning;
    }
}

TEST(BindAddressCheck, UnchangedFilesAreNotWritten)
{
    TempHome home;
    Check(home, "[system]\nAutoDetect=0\n[OutgoinIP]\nHTTP=10.0.0.5\n", "0.0.0.0",
          Hosts({"10.0.0.5"}), 0);
    // Compares the whole text, so a save that added keys or changed the layout would fail even if
    // the address stayed the same.
    EXPECT_EQ("[system]\nAutoDetect=0\n[OutgoinIP]\nHTTP=10.0.0.5\n", home.Read("Tarvixo.ini"));
}

} // namespace

#include <filesystem>
#include <fstream>

#include "AccountsFixture.h"
#include "ServiceAccountFixture.h"
#include "core/ControlProtocol.h"

namespace {

class OnlineListTest : public ServiceAccountFixture {
protected:
    void Admit(const char* client, int port, const char* user = nullptr,
               const char* password = nullptr)
    {
        FakeTarget target;
        ASSERT_EQ(Check(target, MakeSlot(&g_StubHttp, client, port), user, password), AUTHORIZE_OK);
    }
};

TEST_F(OnlineListTest, OneEntryPerPeerWhateverTheName)
{
    SetAccounts({UserAccount("bob", "b"), UserAccount("eve", "e")});
    Admit("10.0.0.5", 1000, "bob", "b");
    Admit("10.0.0.5", 1000, "eve", "e"); // kept-alive connection authorised again
    Admit("10.0.0.5", 1001, "bob", "b"); // second connection of the same computer
    EXPECT_EQ(service->GetConnectionCount(), 2);
    const ConnectionSlot first = MakeSlot(&g_StubHttp, "10.0.0.5", 1000);
    EXPECT_EQ(service->GetAccountName(&first), "bob");
    EXPECT_EQ(service->GetAccountIndex(&first), 0);
    EXPECT_EQ(service->IsPasswordRequired(&first), 1);
    service->RemoveOnlineUser(&first);
    EXPECT_EQ(service->GetConnectionCount(), 1);
    EXPECT_EQ(service->GetAccountIndex(&first), -1);
    EXPECT_EQ(service->IsPasswordRequired(&first), 1); // no entry
}

TEST_F(OnlineListTest, PermitAllEntersUnknownWithoutPassword)
{
    SetAccounts({}, PERMIT_ALL);
    Admit("10.0.0.5", 1000);
    const ConnectionSlot slot = MakeSlot(&g_StubHttp, "10.0.0.5", 1000);
    EXPECT_EQ(service->IsPasswordRequired(&slot), 0);
    EXPECT_EQ(service->GetAccountIndex(&slot), -1);
    EXPECT_EQ(service->GetAccountName(&slot), "");
    EXPECT_EQ(service->CountUserConnections("UNKNOWN"), 1);
}

TEST_F(OnlineListTest, CountsAndConnectionListForTheControlChannel)
{
    SetAccounts({IpAccount("lab", "192.168.1.0", "192.168.1.255")});
    Admit("192.168.1.5", 1000);
    Admit("192.168.1.200", 1000);
    Admit("192.168.1.5", 1001);
    EXPECT_EQ(service->GetConnectionCount(), 3);
    EXPECT_EQ(service->CountOnlineUsers(nullptr), 2);
    EXPECT_EQ(service->CountOnlineUsers("LAB"), 2);
    EXPECT_EQ(service->CountOnlineUsers("nobody"), 0);
    EXPECT_EQ(service->CountUserConnections("Lab"), 3);
    EXPECT_EQ(service->CountDistinctUsers(), 1);
    EXPECT_EQ(service->GetUserAddress("lab"), Ip("192.168.1.5"));
    EXPECT_EQ(service->GetUserAddress("nobody"), 0u);

    std::vector<std::uint32_t> addresses, counts;
    std::vector<std::string> names;
    service->GetConnectionList(addresses, counts, names);
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(FormatConnectionListLine(addresses[0], counts[0], names[0]), "83994816 2 lab\r\n");
    EXPECT_EQ(FormatConnectionListLine(addresses[1], counts[1], names[1]), "-939415360 1 lab\r\n");
}

TEST_F(OnlineListTest, TrafficQueriesAndBandwidthSnapshots)
{
    AccountRecord a = IpAccount("a", "10.0.0.1", "10.0.0.1");
    a.ReceivedToday = 1025;
    a.SentToday = 1;
    AccountRecord b = IpAccount("b", "10.0.0.2", "10.0.0.2");
    b.ReceivedToday = 1024;
    SetAccounts({a, b});
    EXPECT_EQ(TrafficKilobytes(service->GetAccountTraffic("A", CTRL_GET_TRAFFIC_RECEIVED_KB)), 2);
    EXPECT_EQ(TrafficKilobytes(service->GetAccountTraffic("a", CTRL_GET_TRAFFIC_SENT_KB)), 1);
    EXPECT_EQ(TrafficKilobytes(service->GetAccountTraffic("b", CTRL_GET_TRAFFIC_TOTAL_KB)), 1);
    EXPECT_EQ(service->GetAccountTraffic("nobody", CTRL_GET_TRAFFIC_TOTAL_KB), 0);
    EXPECT_EQ(service->GetAccountTraffic("a", 1), 0);

    EXPECT_EQ(service->GetBandwidth("b"), 1024);
    EXPECT_EQ(service->GetBandwidth(""), 1026); // b's bytes were taken by the first call
    EXPECT_EQ(service->GetBandwidth(""), 0);

    // A day change zeroes the counters below the snapshot: no negative bandwidth.
    std::vector<AccountRecord> accounts;
    service->GetAccounts(accounts);
    accounts[0].ReceivedToday = 10;
    accounts[0].SentToday = 0;
    service->SetAccounts(accounts);
    EXPECT_EQ(service->GetBandwidth("a"), 0);
    service->GetAccounts(accounts);
    accounts[0].ReceivedToday = 15;
    service->SetAccounts(accounts);
    EXPECT_EQ(service->GetBandwidth("a"), 5);
}

TEST_F(OnlineListTest, CheckAccountPasswordIgnoresSystemAccountsAndGroups)
{
    AccountRecord group = UserAccount("staff", "pw");
    group.IsGroup = 1;
    SetAccounts({UserAccount("sys", SYSTEM_ACCOUNT_MARKER), group, UserAccount("bob", "Pw")});
    EXPECT_EQ(service->CheckAccountPassword("sys", SYSTEM_ACCOUNT_MARKER), 0);
    EXPECT_EQ(service->CheckAccountPassword("staff", "pw"), 0);
    EXPECT_EQ(service->CheckAccountPassword("BOB", "Pw"), 1);
    EXPECT_EQ(service->CheckAccountPassword("bob", "pw"), 0);
}

TEST_F(OnlineListTest, SavesWriteTheRemainingTimeAndTodaysTrafficFiles)
{
    AccountRecord a = IpAccount("a", "10.0.0.1", "10.0.0.1");
    a.ReceivedToday = 100;
    a.SentToday = 7;
    a.LeftTime = 60000;
    SetAccounts({a, IpAccount("b", "10.0.0.2", "10.0.0.2")});
    service->SaveLeftTime();
    EXPECT_EQ(ReadFileBytes(folder + "/LeftTime.ini"), "[LeftTime]\r\na=60000\r\nb=0\r\n");
    service->SaveTrafficData("");
    EXPECT_EQ(ReadFileBytes(folder + "/Log/data20260105.txt"),
              "username\treceived(byte)\tsent(byte)\r\na\t100\t7\r\nb\t0\t0\r\n");
}

struct DialCase {
    const char* meaning;
    int model;
    std::uint32_t serviceMask;
    bool connected;
    const char* entry;
    int expectedDials;
};

TEST_F(OnlineListTest, AutomaticDialDecision)
{
    const DialCase cases[] = {
        {"every client when all are permitted", PERMIT_ALL, SERVICE_ALL, false, "isp", 2},
        {"accounts with the dial bit", PERMIT_ONLY, SERVICE_WWW | SERVICE_DIAL, false, "isp", 2},
        {"accounts without the dial bit", PERMIT_ONLY, SERVICE_ALL & ~SERVICE_DIAL, false, "isp",
         0},
        {"nothing while a link is up", PERMIT_ALL, SERVICE_ALL, true, "isp", 0},
        {"nothing without an entry", PERMIT_ALL, SERVICE_ALL, false, "", 0},
    };
    for (const DialCase& c : cases) {
        SCOPED_TRACE(c.meaning);
        ChangeSettings([&c](SettingsData& d) {
            d.DialEnabled = 1;
            d.DialAutoDial = 1;
            d.DialEntrySelected = c.entry;
            d.DialUserName = "user";
            d.DialPassword = "pw";
        });
        AccountRecord account = IpAccount("pc", "10.0.0.5", "10.0.0.5");
        account.ServiceMask = c.serviceMask;
        SetAccounts({account}, c.model);
        dialConnected = c.connected;
        dials = 0;
        Admit("10.0.0.5", 1000);
        Admit("10.0.0.5", 1000); // a repeated authorisation of a kept-alive connection
        EXPECT_EQ(dials, c.expectedDials);
        const ConnectionSlot slot = MakeSlot(&g_StubHttp, "10.0.0.5", 1000);
        service->RemoveOnlineUser(&slot);
    }
}

TEST_F(OnlineListTest, SaveAccountsTellsTheGui)
{
    SetAccounts({IpAccount("pc", "10.0.0.5", "10.0.0.5")});
    service->SaveAccounts();
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(std::filesystem::exists(folder + "/AccInfo.ini"));
}

} // namespace

/*
 * Checks what an account service reports about peers it has let in and about the traffic of its
 * accounts. The tests install accounts, then authorise fake connections, which fills the online
 * list that the later queries read through a slot with the same listener, address and port. Other
 * tests set traffic counters directly and read them back as kilobytes, as bandwidth since the
 * previous call or as saved files. The automatic dial test reuses one service for several cases,
 * so it resets the shared dial counter and removes its online entry each time.
 */
#include <filesystem>
#include <fstream>

#include "AccountsFixture.h"
#include "ServiceAccountFixture.h"
#include "core/ControlProtocol.h"

namespace {

// Admit is the way these tests fill the online list: a successful Check enters the peer, and the
// tests then find it with a slot built from the same values. The ASSERT inside it ends Admit
// alone, so a refused peer fails the test but the caller's next lines still run.
class OnlineListTest : public ServiceAccountFixture {
protected:
    void Admit(const char* client, int port, const char* user = nullptr,
               const char* password = nullptr)
    {
        FakeTarget target;
        ASSERT_EQ(Check(target, MakeSlot(&g_StubHttp, client, port), user, password), AUTHORIZE_OK);
    }
};

// The key of an entry is the connection, not the account. Three authorisations over ports 1000,
// 1000 and 1001 give two entries, and the one for port 1000 keeps bob, its first name, although
// eve was accepted on it later.
TEST_F(OnlineListTest, OneEntryPerPeerWhateverTheName)
{
    SetAccounts({UserAccount("bob", "b"), UserAccount("eve", "e")});
    Admit("10.0.0.5", 1000, "bob", "b");
    Admit("10.0.0.5", 1000, "eve", "e"); // kept-alive connection authorised again
    Admit("10.0.0.5", 1001, "bob", "b"); // second connection of the same computer
    EXPECT_EQ(m_service->GetConnectionCount(), 2);
    const ConnectionSlot first = MakeSlot(&g_StubHttp, "10.0.0.5", 1000);
    EXPECT_EQ(m_service->GetAccountName(&first), "bob");
    EXPECT_EQ(m_service->GetAccountIndex(&first), 0);
    EXPECT_EQ(m_service->IsPasswordRequired(&first), 1);
    // Removal goes by the slot too, so the entry for port 1001 stays even though it has the same
    // address and account.
    m_service->RemoveOnlineUser(&first);
    EXPECT_EQ(m_service->GetConnectionCount(), 1);
    EXPECT_EQ(m_service->GetAccountIndex(&first), -1);
    EXPECT_EQ(m_service->IsPasswordRequired(&first), 1); // no entry
}

// With no accounts at all the peer is still listed. Its entry is counted under UNKNOWN, while the
// name query answers with an empty string and the index query with -1, so callers cannot use the
// name query to find such peers.
TEST_F(OnlineListTest, PermitAllEntersUnknownWithoutPassword)
{
    SetAccounts({}, PERMIT_ALL);
    Admit("10.0.0.5", 1000);
    const ConnectionSlot slot = MakeSlot(&g_StubHttp, "10.0.0.5", 1000);
    EXPECT_EQ(m_service->IsPasswordRequired(&slot), 0);
    EXPECT_EQ(m_service->GetAccountIndex(&slot), -1);
    EXPECT_EQ(m_service->GetAccountName(&slot), "");
    EXPECT_EQ(m_service->CountUserConnections("UNKNOWN"), 1);
}

// Three connections come from two addresses that match one account range. That separates the
// figures: 3 connections, 2 online users (one per address) and 1 distinct user. Account names are
// matched without regard to case.
TEST_F(OnlineListTest, CountsAndConnectionListForTheControlChannel)
{
    SetAccounts({IpAccount("lab", "192.168.1.0", "192.168.1.255")});
    Admit("192.168.1.5", 1000);
    Admit("192.168.1.200", 1000);
    Admit("192.168.1.5", 1001);
    EXPECT_EQ(m_service->GetConnectionCount(), 3);
    EXPECT_EQ(m_service->CountOnlineUsers(nullptr), 2);
    EXPECT_EQ(m_service->CountOnlineUsers("LAB"), 2);
    EXPECT_EQ(m_service->CountOnlineUsers("nobody"), 0);
    EXPECT_EQ(m_service->CountUserConnections("Lab"), 3);
    EXPECT_EQ(m_service->CountDistinctUsers(), 1);
    // The account is online from two addresses, and the answer is the one admitted first. A name
    // with no entry gives 0.
    EXPECT_EQ(m_service->GetUserAddress("lab"), Ip("192.168.1.5"));
    EXPECT_EQ(m_service->GetUserAddress("nobody"), 0u);

    std::vector<std::uint32_t> addresses, counts;
    std::vector<std::string> names;
    m_service->GetConnectionList(addresses, counts, names);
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
    // Kilobytes are rounded up: 1025 bytes give 2, 1 byte gives 1 and exactly 1024 bytes give 1.
    EXPECT_EQ(TrafficKilobytes(m_service->GetAccountTraffic("A", CTRL_GET_TRAFFIC_RECEIVED_KB)), 2);
    EXPECT_EQ(TrafficKilobytes(m_service->GetAccountTraffic("a", CTRL_GET_TRAFFIC_SENT_KB)), 1);
    EXPECT_EQ(TrafficKilobytes(m_service->GetAccountTraffic("b", CTRL_GET_TRAFFIC_TOTAL_KB)), 1);
    EXPECT_EQ(m_service->GetAccountTraffic("nobody", CTRL_GET_TRAFFIC_TOTAL_KB), 0);
    // Account a has 1026 bytes, so the 0 comes from the selector, which is none of the traffic
    // queries.
    EXPECT_EQ(m_service->GetAccountTraffic("a", 1), 0);

    // Each call reports the bytes added since the snapshot and then moves the snapshot up, so
    // reading has a side effect. An empty name covers all accounts: a still owes 1025 + 1 = 1026,
    // b nothing, and the next call finds 0.
    EXPECT_EQ(m_service->GetBandwidth("b"), 1024);
    EXPECT_EQ(m_service->GetBandwidth(""), 1026); // b's bytes were taken by the first call
    EXPECT_EQ(m_service->GetBandwidth(""), 0);

    // A day change zeroes the counters below the snapshot: no negative bandwidth.
    std::vector<AccountRecord> accounts;
    m_service->GetAccounts(accounts);
    accounts[0].ReceivedToday = 10;
    accounts[0].SentToday = 0;
    m_service->SetAccounts(accounts);
    EXPECT_EQ(m_service->GetBandwidth("a"), 0);
    // The records are read again so that the one written back carries the snapshot the last call
    // left. That call answered 0 but still lowered the snapshot from 1026 to 10, which is why 15
    // now gives 5.
    m_service->GetAccounts(accounts);
    accounts[0].ReceivedToday = 15;
    m_service->SetAccounts(accounts);
    EXPECT_EQ(m_service->GetBandwidth("a"), 5);
}

// A system account keeps a marker in place of a password, and sending the marker itself must not
// count as a match. A group is refused even with its right password. For ordinary accounts the
// name ignores case and the password does not.
TEST_F(OnlineListTest, CheckAccountPasswordIgnoresSystemAccountsAndGroups)
{
    AccountRecord group = UserAccount("staff", "pw");
    group.IsGroup = 1;
    SetAccounts({UserAccount("sys", SYSTEM_ACCOUNT_MARKER), group, UserAccount("bob", "Pw")});
    EXPECT_EQ(m_service->CheckAccountPassword("sys", SYSTEM_ACCOUNT_MARKER), 0);
    EXPECT_EQ(m_service->CheckAccountPassword("staff", "pw"), 0);
    EXPECT_EQ(m_service->CheckAccountPassword("BOB", "Pw"), 1);
    EXPECT_EQ(m_service->CheckAccountPassword("bob", "pw"), 0);
}

TEST_F(OnlineListTest, SavesWriteTheRemainingTimeAndTodaysTrafficFiles)
{
    AccountRecord a = IpAccount("a", "10.0.0.1", "10.0.0.1");
    a.ReceivedToday = 100;
    a.SentToday = 7;
    a.LeftTime = 60000;
    // Account b is left without time or traffic to show that both files list it with zeros instead
    // of leaving it out.
    SetAccounts({a, IpAccount("b", "10.0.0.2", "10.0.0.2")});
    m_service->SaveLeftTime();
    EXPECT_EQ(ReadFileBytes(m_folder + "/LeftTime.ini"), "[LeftTime]\r\na=60000\r\nb=0\r\n");
    m_service->SaveTrafficData("");
    EXPECT_EQ(ReadFileBytes(m_folder + "/Log/data20260105.txt"),
              "username\treceived(byte)\tsent(byte)\r\na\t100\t7\r\nb\t0\t0\r\n");
}

struct DialCase {
    const char* meaning;
    int model;
    std::uint32_t serviceMask;
    bool connected;
    const char* entry;
    // Dials counted over two authorisations of the same connection, so 2 means that each of them
    // dialled.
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
        // Dialling is switched on with full credentials in every case, so that the outcome depends
        // on the fields of the case alone.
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
        m_dialConnected = c.connected;
        m_dials = 0;
        Admit("10.0.0.5", 1000);
        // The repeat adds no second online entry, yet it goes through the dial decision again,
        // which gives 2 dials in the permitted cases.
        Admit("10.0.0.5", 1000); // a repeated authorisation of a kept-alive connection
        EXPECT_EQ(m_dials, c.expectedDials);
        const ConnectionSlot slot = MakeSlot(&g_StubHttp, "10.0.0.5", 1000);
        // The service lives on through all cases, and without this the next case would start with
        // the same address and port already online.
        m_service->RemoveOnlineUser(&slot);
    }
}

TEST_F(OnlineListTest, SaveAccountsTellsTheGui)
{
    SetAccounts({IpAccount("pc", "10.0.0.5", "10.0.0.5")});
    m_service->SaveAccounts();
    EXPECT_EQ(m_notifications, 1);
    EXPECT_TRUE(std::filesystem::exists(m_folder + "/AccInfo.ini"));
}

} // namespace

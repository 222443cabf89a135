// The monitor and the refusals that reach real clients over loopback.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ServiceAccountFixture.h"
#include "accounts/ServiceAccountDefaults.h"
#include "core/ConnectionPool.h"
#include "platform/Socket.h"

namespace {

// A connected loopback pair: the client end and the accepted end with its peer address.
struct LoopbackPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    SocketAddressV4 peer;
};

LoopbackPair Connect()
{
    LoopbackPair pair;
    SOCKET listener = SocketCreateTcp();
    EXPECT_EQ(SocketBind(listener, Ip("127.0.0.1"), 0), 0);
    EXPECT_EQ(SocketListen(listener, 5), 0);
    SocketAddressV4 local;
    SocketGetLocalAddress(listener, local);
    pair.client = SocketCreateTcp();
    EXPECT_EQ(SocketConnect(pair.client, local.Address, local.HostPort(), 2000, nullptr, nullptr),
              0);
    AcceptFailure failure;
    pair.server = SocketAccept(listener, pair.peer, failure);
    SocketClose(listener);
    return pair;
}

// Everything the client receives until the server side closes or the seconds pass.
std::string ReadUntilClosed(SOCKET s, int seconds = 5)
{
    std::string text;
    char buffer[4096];
    for (int i = 0; i < seconds * 10; ++i) {
        if (SocketWaitReadable(s, 100) != 1)
            continue;
        const long n = SocketRecv(s, buffer, sizeof buffer, false);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

class MonitorTest : public ServiceAccountFixture {
protected:
    void SetUp() override
    {
        ServiceAccountFixture::SetUp();
        g_ConnectionPool.Init();
        // The real pool: sends and cuts by slot index and generation.
        const ServiceAccountHooks real = DefaultServiceAccountHooks();
        m_service->Hooks().IsSlotAlive = real.IsSlotAlive;
        m_service->Hooks().SendToSlot = real.SendToSlot;
        m_service->Hooks().KillSlot = real.KillSlot;
        SetAccounts({IpAccount("lan", "127.0.0.1", "127.0.0.1")});
    }

    // Hands the accepted end to the pool as a connection of the FTP stub; its slot index.
    int Submit(const LoopbackPair& pair)
    {
        ConnectionSlot record;
        record.Socket = pair.server;
        record.Peer = pair.peer;
        record.Service = &g_StubFtp;
        record.Task = &g_StubFtp;
        return g_ConnectionPool.Submit(record);
    }

    void DisableAccount()
    {
        AccountRecord disabled = IpAccount("lan", "127.0.0.1", "127.0.0.1");
        disabled.Enable = 0;
        SetAccounts({disabled});
    }
};

TEST_F(MonitorTest, CutsAConnectionWhoseAccountWasDisabledAtTheNextRound)
{
    std::atomic<int> ticks{0};
    // The round after which the monitor first finds the connection cut, seen by the monitor
    // itself: the client's own reading of the cut may come many rounds later on a busy machine.
    std::atomic<ConnectionSlot*> watched{nullptr};
    std::atomic<int> cutAfter{-1};
    m_service->Hooks().MonitorWait = [&ticks, &watched, &cutAfter](int) {
        const int tick = ++ticks;
        ConnectionSlot* slot = watched.load();
        int none = -1;
        if (slot && !slot->IsActive())
            cutAfter.compare_exchange_strong(none, tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    LoopbackPair pair = Connect();
    const int index = Submit(pair);
    ASSERT_GE(index, 0);
    ConnectionSlot* live = g_ConnectionPool.Slot(index);
    watched = live;
    ASSERT_EQ(m_service->Authorize(nullptr, nullptr, live, 0, 0), AUTHORIZE_OK);
    ASSERT_EQ(m_service->GetConnectionCount(), 1);

    ASSERT_EQ(m_service->Start(0, "0.0.0.0", 1), 1);
    // Several rounds pass while the account admits the connection.
    ASSERT_TRUE(WaitUntil([&] { return ticks.load() >= 4; }));
    EXPECT_TRUE(live->IsActive());

    const int before = ticks.load();
    DisableAccount();
    const std::string received = ReadUntilClosed(pair.client);
    EXPECT_TRUE(WaitUntil([&] { return cutAfter.load() >= 0; }));
    m_service->Stop();

    EXPECT_NE(received.find("Invalid user.|127.0.0.1|"), std::string::npos) << received;
    EXPECT_EQ(received.find("<b>"), std::string::npos); // plain text on FTP
    // The round under way at the change may miss it; the one after it cuts.
    EXPECT_LE(cutAfter.load() - before, 2);
    EXPECT_TRUE(WaitUntil([&] { return live->State.load() == SLOT_FREE; }));
    SocketClose(pair.client);
}

// The monitor's own wait, with nothing standing in for it: once every connection is settled it
// rests on its signal, and a change of the accounts ends the rest; the next round cuts.
TEST_F(MonitorTest, ARestingMonitorIsWokenByAChangeOfTheAccountsAndCutsAtItsNextRound)
{
    LoopbackPair pair = Connect();
    const int index = Submit(pair);
    ASSERT_GE(index, 0);
    ConnectionSlot* live = g_ConnectionPool.Slot(index);
    ASSERT_EQ(m_service->Authorize(nullptr, nullptr, live, 0, 0), AUTHORIZE_OK);
    ASSERT_EQ(m_service->Start(0, "0.0.0.0", 1), 1);
    // The first round comes after five seconds and settles the connection.
    ASSERT_TRUE(WaitUntil([&] { return m_service->MonitorResting(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(live->IsActive());

    DisableAccount();
    EXPECT_FALSE(m_service->MonitorResting());
    const std::string received = ReadUntilClosed(pair.client, 10);
    m_service->Stop();
    EXPECT_NE(received.find("Invalid user.|127.0.0.1|"), std::string::npos) << received;
    EXPECT_TRUE(WaitUntil([&] { return live->State.load() == SLOT_FREE; }));
    SocketClose(pair.client);
}

TEST_F(MonitorTest, AStaleEntryNeverTouchesAConnectionThatReusedItsSocketNumber)
{
    // Connection A is admitted, listed, and ends without being removed from the list.
    LoopbackPair a = Connect();
    const SOCKET reusedNumber = a.server;
    const int indexA = Submit(a);
    ASSERT_GE(indexA, 0);
    ASSERT_EQ(m_service->Authorize(nullptr, nullptr, g_ConnectionPool.Slot(indexA), 0, 0),
              AUTHORIZE_OK);
    const ConnectionSlot staleCopy = *g_ConnectionPool.Slot(indexA);
    g_ConnectionPool.KillByPeer(&staleCopy);
    ASSERT_TRUE(
        WaitUntil([&] { return g_ConnectionPool.Slot(indexA)->State.load() == SLOT_FREE; }));
    SocketClose(a.client);

    // Connection B gets A's socket number and, forced, A's peer.
    LoopbackPair b = Connect();
    ASSERT_NE(b.client, reusedNumber);
    if (b.server != reusedNumber) { // Linux usually reuses the number by itself
        ASSERT_EQ(dup2(b.server, reusedNumber), reusedNumber);
        close(b.server);
        b.server = reusedNumber;
    }
    b.peer = a.peer;
    const int indexB = Submit(b);
    ASSERT_GE(indexB, 0);
    ConnectionSlot* liveB = g_ConnectionPool.Slot(indexB);
    ASSERT_TRUE(WaitUntil([&] { return liveB->IsActive(); }));

    DisableAccount();
    m_service->RecheckOnlineUsers(); // judges A's stale entry: refused

    EXPECT_EQ(SocketWaitReadable(b.client, 300), 0); // B received nothing
    EXPECT_TRUE(liveB->IsActive());                  // and was not cut
    EXPECT_EQ(liveB->Socket, reusedNumber);

    g_ConnectionPool.KillByPeer(liveB);
    EXPECT_TRUE(WaitUntil([&] { return liveB->State.load() == SLOT_FREE; }));
    SocketClose(b.client);
}

TEST_F(MonitorTest, LockRefusalReachesTheClientAsPlainTextAndHalfClosesIt)
{
    ChangeSettings([](SettingsData& d) { d.MaxVerificationTimes = 0; });
    SetAccounts({UserAccount("bob", "secret")});
    LoopbackPair pair = Connect();
    ConnectionSlot slot;
    slot.State = SLOT_ACTIVE;
    slot.Socket = pair.server;
    slot.Peer = pair.peer;
    slot.Service = &g_StubSocks;

    EXPECT_EQ(m_service->Authorize("bob", "secret", &slot, 0, 0), AUTHORIZE_DENIED);
    const std::string received = ReadUntilClosed(pair.client); // ends: sending side shut
    EXPECT_EQ(received.rfind("HTTP/1.0 200 OK\r\nServer: Proxy\r\n\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("No residual verification times|127.0.0.1|"), std::string::npos);
    EXPECT_EQ(received.find('<'), std::string::npos);
    SocketClose(pair.server);
    SocketClose(pair.client);
}

// The monitor's rounds with the pool replaced: which entries a round judges again.
class MonitorRoundTest : public ServiceAccountFixture {
protected:
    void SetUp() override
    {
        ServiceAccountFixture::SetUp();
        m_service->Hooks().IsSlotAlive = [this](const ConnectionSlot& slot) {
            ++m_looks[slot.Peer.HostPort()];
            return 1;
        };
        m_service->Hooks().SendToSlot = [](const ConnectionSlot&, const std::string&) { return 1; };
        m_service->Hooks().KillSlot = [this](const ConnectionSlot& slot) {
            ++m_cuts[slot.Peer.HostPort()];
            return 1;
        };
        TimeScheduleRecord always;
        always.Name = "Always";
        for (auto& day : always.DayRanges)
            day = "00:00-24:00";
        m_service->m_store.SetTimeSchedules({always});
    }

    // Admits a connection from client:port and returns how often each round looked at it.
    void Admit(StubService& on, const char* client, int port, const char* user = nullptr,
               const char* password = nullptr)
    {
        FakeTarget target;
        ConnectionSlot slot = MakeSlot(&on, client, port);
        slot.Index = port; // a slot of its own in the admission table
        ASSERT_EQ(Check(target, slot, user, password), AUTHORIZE_OK) << client << ":" << port;
    }

    // One round of the monitor; looks tells which connections it judged. The looks at port.
    int Round(int port)
    {
        m_looks.clear();
        m_service->RecheckOnlineUsers();
        return m_looks[port];
    }

    std::map<int, int> m_looks;
    std::map<int, int> m_cuts;
};

TEST_F(MonitorRoundTest, AConnectionJudgedOnAccountsAloneIsLeftAloneUntilTheyChange)
{
    AccountRecord scheduled = IpAccount("scheduled", "10.0.0.2", "10.0.0.2");
    scheduled.TimeSchedule = 0;
    AccountRecord autoDisabled = IpAccount("until", "10.0.0.3", "10.0.0.3");
    autoDisabled.AutoDisable = 1;
    autoDisabled.DisableDateTime = "2027-01-01 00:00:00";
    AccountRecord limited = IpAccount("limited", "10.0.0.4", "10.0.0.4");
    limited.MaxConn = 5;
    AccountRecord timed = IpAccount("timed", "10.0.0.5", "10.0.0.5");
    timed.EnableLeftTime = 1;
    timed.LeftTime = 3600000;
    AccountRecord system = UserAccount("sys", SYSTEM_ACCOUNT_MARKER);
    m_systemUsers["sys"] = "pw";
    m_macs[Ip("10.0.0.7")] = "00aabbccddee";
    SetAccounts({IpAccount("plain", "10.0.0.1", "10.0.0.1"), scheduled, autoDisabled, limited,
                 timed, UserAccount("bob", "secret"), system, MacAccount("mac", "00aabbccddee")});
    m_service->m_store.SetNTUserAuth(1);

    struct Case {
        const char* meaning;
        StubService* service;
        const char* client;
        int port;
        const char* user;
        const char* password;
        bool everyRound;
    } cases[] = {
        {"an address account", &g_StubFtp, "10.0.0.1", 1001, nullptr, nullptr, false},
        {"a time schedule", &g_StubFtp, "10.0.0.2", 1002, nullptr, nullptr, true},
        {"an auto-disable time", &g_StubFtp, "10.0.0.3", 1003, nullptr, nullptr, true},
        {"a connection limit", &g_StubFtp, "10.0.0.4", 1004, nullptr, nullptr, true},
        {"a remaining time", &g_StubFtp, "10.0.0.5", 1005, nullptr, nullptr, true},
        {"a stored password", &g_StubSocks, "10.0.0.6", 1006, "bob", "secret", false},
        {"a system logon", &g_StubSocks, "10.0.0.6", 1007, "sys", "pw", true},
        {"a MAC address", &g_StubFtp, "10.0.0.7", 1008, nullptr, nullptr, true},
    };
    for (const Case& c : cases)
        Admit(*c.service, c.client, c.port, c.user, c.password);

    Round(0);
    for (const Case& c : cases)
        EXPECT_GT(m_looks[c.port], 0) << c.meaning << ": the first round judges everyone";
    for (int round = 0; round < 2; ++round) {
        Round(0);
        for (const Case& c : cases)
            EXPECT_EQ(m_looks[c.port] > 0, c.everyRound) << c.meaning;
    }
    // Admitted after a round with nothing changed since: the admission's own decision stands
    // for the next round, like a settled one.
    for (const Case& c : cases)
        Admit(*c.service, c.client, c.port + 100, c.user, c.password);
    Round(0);
    for (const Case& c : cases)
        EXPECT_EQ(m_looks[c.port + 100] > 0, c.everyRound) << c.meaning << ", admitted later";
    EXPECT_TRUE(m_cuts.empty());
}

// A target whose admission is overtaken, after its decision and before its entry is listed, by
// a change of the accounts and the monitor round that follows it.
class OvertakenTarget : public FakeTarget {
public:
    explicit OvertakenTarget(std::function<void()> meanwhile) : m_meanwhile(std::move(meanwhile)) {}
    std::uint32_t LocalAddress() override
    {
        if (m_meanwhile)
            std::exchange(m_meanwhile, nullptr)();
        return local;
    }

private:
    std::function<void()> m_meanwhile;
};

TEST_F(MonitorRoundTest, AnAdmissionOvertakenByAChangeIsJudgedAtTheNextRound)
{
    SetAccounts({IpAccount("plain", "10.0.0.1", "10.0.0.1")});
    Round(0);
    OvertakenTarget target([this] {
        SetAccounts({IpAccount("other", "10.0.0.2", "10.0.0.2")});
        Round(0); // notes the new accounts; the connection is not listed yet
    });
    const ConnectionSlot slot = MakeSlot(&g_StubFtp, "10.0.0.1", 4001);
    ASSERT_EQ(Check(target, slot, nullptr, nullptr), AUTHORIZE_OK); // decided on the old ones
    EXPECT_EQ(Round(4001), 1);
    EXPECT_EQ(m_cuts[4001], 1);
}

TEST_F(MonitorRoundTest, EveryChangeThatCanRefuseAConnectionBringsItsCheckBack)
{
    SetAccounts({IpAccount("plain", "10.0.0.1", "10.0.0.1"), UserAccount("bob", "secret")});
    ChangeSettings([](SettingsData& d) { d.MaxVerificationTimes = 3; });
    Admit(g_StubFtp, "10.0.0.1", 2001);
    FakeTarget other;
    const ConnectionSlot wrong = MakeSlot(&g_StubSocks, "10.0.0.9", 2999);

    struct Case {
        const char* meaning;
        std::function<void()> change;
    } cases[] = {
        {"nothing changed", [] {}},
        {"the accounts were stored again",
         [this] {
             SetAccounts(
                 {IpAccount("plain", "10.0.0.1", "10.0.0.1"), UserAccount("bob", "secret")});
         }},
        {"the settings changed",
         [this] { ChangeSettings([](SettingsData& d) { d.LockTime = 31; }); }},
        {"someone gave a wrong password",
         [&] { EXPECT_EQ(Check(other, wrong, "bob", "guess"), AUTHORIZE_NEED_PASSWORD); }},
        {"the schedules changed", [this] { m_service->m_store.SetTimeSchedules({}); }},
        {"the account model changed", [this] { m_service->m_store.SetAuthModel(PERMIT_ONLY); }},
        {"a re-check was asked for", [this] { m_service->RequestRecheck(); }},
    };
    Round(2001);
    for (const Case& c : cases) {
        Round(2001); // settled again
        c.change();
        EXPECT_EQ(Round(2001) > 0, std::string(c.meaning) != "nothing changed") << c.meaning;
    }
}

TEST_F(MonitorRoundTest, TheMonitorRestsWhileNothingCanChangeItsVerdictsAndWakesForEveryChange)
{
    SetAccounts({IpAccount("plain", "10.0.0.1", "10.0.0.1"), UserAccount("bob", "secret")});
    ChangeSettings([](SettingsData& d) { d.MaxVerificationTimes = 3; });
    Admit(g_StubFtp, "10.0.0.1", 5001);
    EXPECT_FALSE(m_service->MonitorMayRest()) << "a connection nobody has judged with these";
    Round(5001);
    FakeTarget other;
    const ConnectionSlot wrong = MakeSlot(&g_StubSocks, "10.0.0.9", 5999);
    int port = 5100;

    struct Case {
        const char* meaning;
        std::function<void()> change;
        bool wakes;
    } cases[] = {
        {"nothing changed", [] {}, false},
        {"a connection judged with the last round's inputs",
         [&] { Admit(g_StubFtp, "10.0.0.1", ++port); }, false},
        {"the accounts were stored again",
         [this] {
             SetAccounts(
                 {IpAccount("plain", "10.0.0.1", "10.0.0.1"), UserAccount("bob", "secret")});
         },
         true},
        {"the settings changed",
         [this] { ChangeSettings([](SettingsData& d) { d.LockTime = 31; }); }, true},
        {"someone gave a wrong password",
         [&] { EXPECT_EQ(Check(other, wrong, "bob", "guess"), AUTHORIZE_NEED_PASSWORD); }, true},
        {"the schedules changed", [this] { m_service->m_store.SetTimeSchedules({}); }, true},
        {"a re-check was asked for", [this] { m_service->RequestRecheck(); }, true},
    };
    for (const Case& c : cases) {
        Round(0);
        ASSERT_TRUE(m_service->MonitorMayRest()) << "before: " << c.meaning;
        c.change();
        EXPECT_EQ(m_service->MonitorResting(), !c.wakes) << c.meaning;
        if (c.wakes) {
            EXPECT_FALSE(m_service->MonitorMayRest()) << c.meaning << ": a round is due first";
        }
    }
    // A connection whose verdict changes with the clock wakes it and keeps the rounds going.
    AccountRecord timed = IpAccount("timed", "10.0.0.2", "10.0.0.2");
    timed.EnableLeftTime = 1;
    timed.LeftTime = 3600000;
    SetAccounts({IpAccount("plain", "10.0.0.1", "10.0.0.1"), timed});
    Round(0);
    ASSERT_TRUE(m_service->MonitorMayRest());
    Admit(g_StubFtp, "10.0.0.2", ++port);
    EXPECT_FALSE(m_service->MonitorResting());
    Round(0);
    EXPECT_FALSE(m_service->MonitorMayRest());
}

TEST_F(MonitorTest, TheMonitorWaitsWithoutADeadlineOnlyWhileItRests)
{
    std::mutex lock;
    std::vector<int> waits;
    m_service->Hooks().MonitorWait = [&](int milliseconds) {
        {
            std::lock_guard<std::mutex> guard(lock);
            waits.push_back(milliseconds);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    const auto waited = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return waits;
    };
    ASSERT_EQ(m_service->Start(0, "0.0.0.0", 1), 1);
    // Nobody online: after the first round it rests, and each wake-up (here every return of
    // the wait) brings one round at the usual distance before the next rest.
    ASSERT_TRUE(WaitUntil([&] { return waited().size() >= 5; }));
    m_service->Stop();
    const std::vector<int> seen = waited();
    EXPECT_EQ(seen[0], 5000);
    for (std::size_t i = 1; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], i % 2 == 1 ? -1 : 5000) << "wait " << i;
}

TEST_F(MonitorRoundTest, AnAccountRemovedWhileSettledIsCutAtTheNextRound)
{
    SetAccounts({IpAccount("plain", "10.0.0.1", "10.0.0.1")});
    Admit(g_StubFtp, "10.0.0.1", 3001);
    Round(3001);
    EXPECT_EQ(Round(3001), 0);
    SetAccounts({IpAccount("other", "10.0.0.2", "10.0.0.2")});
    Round(3001);
    EXPECT_EQ(m_cuts[3001], 1);
}

} // namespace

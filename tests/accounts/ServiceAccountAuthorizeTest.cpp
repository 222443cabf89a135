#include "ServiceAccountFixture.h"

#include "accounts/RefusalPage.h"

namespace {

TimeScheduleRecord OfficeHours()
{
    TimeScheduleRecord schedule;
    schedule.Name = "Office";
    for (auto& day : schedule.DayRanges)
        day = "08:00-12:00+13:00-18:00";
    schedule.DayRanges[0] = "00:00-24:00"; // Sunday: all day
    schedule.Mask[2] = SERVICE_FTP;        // Tuesday: only FTP is restricted
    schedule.Mask[3] = 0;                  // Wednesday: nothing is restricted
    return schedule;
}

AccountRecord WithSchedule(AccountRecord account)
{
    account.TimeSchedule = 0;
    return account;
}

AccountRecord SystemAccount(const char* name, int isGroup)
{
    AccountRecord account = UserAccount(name, SYSTEM_ACCOUNT_MARKER);
    account.IsGroup = isGroup;
    return account;
}

struct AuthCase {
    const char* meaning;
    std::vector<AccountRecord> accounts;
    const char* client;
    StubService* service;
    const char* user;
    const char* password;
    const char* now;
    int expected;
    const char* pageText; // a text the refusal page carries; nullptr: no page at all
    int checkOnly = 0;
    int matchGroups = 0;
    int windowsVerified = 0;
};

AccountRecord Disabled(AccountRecord a)
{
    a.Enable = 0;
    return a;
}
AccountRecord NoConnections(AccountRecord a)
{
    a.MaxConn = 0;
    return a;
}
AccountRecord Mask(AccountRecord a, std::uint32_t mask)
{
    a.ServiceMask = mask;
    return a;
}
AccountRecord AutoDisabledAt(AccountRecord a, const char* when)
{
    a.AutoDisable = 1;
    a.DisableDateTime = when;
    return a;
}
AccountRecord TimeUsedUp(AccountRecord a)
{
    a.EnableLeftTime = 1;
    a.LeftTime = 0;
    return a;
}
AccountRecord IpAndUser(const char* name, const char* pw, const char* lo, const char* hi)
{
    AccountRecord a = UserAccount(name, pw);
    a.EnableIPAddress = 1;
    a.IPAddressLow = Ip(lo);
    a.IPAddressHigh = Ip(hi);
    return a;
}

const char* MON_NOON = "2026-01-05 12:00:00";

std::vector<AuthCase> Cases()
{
    const AccountRecord range = IpAccount("lan", "192.168.1.10", "192.168.1.20");
    const AccountRecord bob = UserAccount("bob", "secret");
    // Formatted by hand: one case to a row or two, as a table reads.
    // clang-format off
    return {
        {"IP account admits its address", {IpAccount("pc", "10.0.0.5", "10.0.0.5")}, "10.0.0.5",
         &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_OK, nullptr},
        {"range admits its lower end", {range}, "192.168.1.10", &g_StubFtp, nullptr, nullptr,
         MON_NOON, AUTHORIZE_OK, nullptr},
        {"range admits its upper end", {range}, "192.168.1.20", &g_StubFtp, nullptr, nullptr,
         MON_NOON, AUTHORIZE_OK, nullptr},
        {"range refuses the next address", {range}, "192.168.1.21", &g_StubFtp, nullptr, nullptr,
         MON_NOON, AUTHORIZE_DENIED, "Invalid user.|192.168.1.21|"},
        {"ranges compare in host order", {IpAccount("r", "10.0.0.255", "10.0.1.0")}, "10.0.1.0",
         &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_OK, nullptr},
        {"MAC account admits its MAC", {MacAccount("m", "00AABBCCDDEE")}, "10.0.0.7", &g_StubFtp,
         nullptr, nullptr, MON_NOON, AUTHORIZE_OK, nullptr},
        {"MAC account refuses another MAC", {MacAccount("m", "00aabbccddef")}, "10.0.0.6",
         &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_DENIED, "|00aabbccddee|"},
        {"MAC account refuses an unknown MAC", {MacAccount("m", "00aabbccddee")}, "10.0.0.8",
         &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_DENIED, "Invalid user."},
        {"user and password admitted", {bob}, "10.0.0.9", &g_StubHttp, "BOB", "secret", MON_NOON,
         AUTHORIZE_OK, nullptr},
        {"wrong password asks again", {bob}, "10.0.0.9", &g_StubHttp, "bob", "Secret", MON_NOON,
         AUTHORIZE_NEED_PASSWORD, nullptr},
        {"HTTP without credentials asks for them", {bob}, "10.0.0.9", &g_StubHttp, nullptr,
         nullptr, MON_NOON, AUTHORIZE_NEED_PASSWORD, nullptr},
        {"empty password is a password", {UserAccount("e", "")}, "10.0.0.9", &g_StubSocks, "e",
         "", MON_NOON, AUTHORIZE_OK, nullptr},
        {"user accounts do not apply to FTP", {bob}, "10.0.0.9", &g_StubFtp, "bob", "secret",
         MON_NOON, AUTHORIZE_DENIED, "Invalid user."},
        {"check-only never asks for a password", {bob}, "10.0.0.9", &g_StubHttp, "bob", "bad",
         MON_NOON, AUTHORIZE_DENIED, nullptr, 1},
        {"IP plus user needs both", {IpAndUser("c", "pw", "10.0.0.1", "10.0.0.9")}, "10.0.0.20",
         &g_StubHttp, "c", "pw", MON_NOON, AUTHORIZE_DENIED, "Invalid user."},
        {"system account on SOCKS through the logon", {SystemAccount("alice", 0)}, "10.0.0.9",
         &g_StubSocks, "alice", "wonder", MON_NOON, AUTHORIZE_OK, nullptr},
        {"system account on SOCKS with a wrong password", {SystemAccount("alice", 0)},
         "10.0.0.9", &g_StubSocks, "alice", "guess", MON_NOON, AUTHORIZE_NEED_PASSWORD, nullptr},
        {"system account on HTTP is not trusted by name", {SystemAccount("alice", 0)},
         "10.0.0.9", &g_StubHttp, "alice", "", MON_NOON, AUTHORIZE_NEED_PASSWORD, nullptr},
        {"system account on HTTP vouched for by the HTTP service", {SystemAccount("alice", 0)},
         "10.0.0.9", &g_StubHttp, "alice", "", MON_NOON, AUTHORIZE_OK, nullptr, 0, 0, 1},
        {"system group admits a member's group name", {SystemAccount("staff", 1)}, "10.0.0.9",
         &g_StubHttp, "staff", "", MON_NOON, AUTHORIZE_OK, nullptr, 0, 1, 1},
        {"system group needs group matching", {SystemAccount("staff", 1)}, "10.0.0.9",
         &g_StubHttp, "staff", "", MON_NOON, AUTHORIZE_NEED_PASSWORD, nullptr, 0, 0, 1},
        {"plain group never matches", {[] {
             AccountRecord g = IpAccount("g", "10.0.0.0", "10.0.0.255");
             g.IsGroup = 1;
             return g;
         }()},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_DENIED, "Invalid user."},
        {"disabled account", {Disabled(IpAccount("d", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9",
         &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_DENIED, "Invalid user."},
        {"MaxConn 0 never matches", {NoConnections(IpAccount("z", "10.0.0.9", "10.0.0.9"))},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_DENIED, "Invalid user."},
        {"service mask without the bit",
         {Mask(IpAccount("s", "10.0.0.9", "10.0.0.9"), SERVICE_WWW)}, "10.0.0.9", &g_StubMail,
         nullptr, nullptr, MON_NOON, AUTHORIZE_DENIED, "The required service is disabled"},
        {"unregistered service requests no bit", {IpAccount("s", "10.0.0.9", "10.0.0.9")},
         "10.0.0.9", nullptr, nullptr, nullptr, MON_NOON, AUTHORIZE_DENIED,
         "The required service is disabled"},
        {"auto-disable at the exact second still matches",
         {AutoDisabledAt(IpAccount("a", "10.0.0.9", "10.0.0.9"), "2026-01-05 12:00:00")},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_OK, nullptr},
        {"auto-disable one second later",
         {AutoDisabledAt(IpAccount("a", "10.0.0.9", "10.0.0.9"), "2026-01-05 12:00:00")},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, "2026-01-05 12:00:01", AUTHORIZE_DENIED,
         "Auto disabled at 2026-01-05 12:00:00"},
        {"schedule admits the end of a period",
         {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9", &g_StubFtp, nullptr,
         nullptr, "2026-01-05 12:00:59", AUTHORIZE_OK, nullptr},
        {"schedule refuses between periods",
         {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9", &g_StubFtp, nullptr,
         nullptr, "2026-01-05 12:30:00", AUTHORIZE_DENIED,
         "The client is disabled by time schedule [Office]"},
        {"schedule admits the start of the next period",
         {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9", &g_StubFtp, nullptr,
         nullptr, "2026-01-05 13:00:00", AUTHORIZE_OK, nullptr},
        {"schedule refuses after the end", {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, "2026-01-05 18:01:00", AUTHORIZE_DENIED,
         "time schedule [Office]"},
        {"all-day period admits 23:59", {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, "2026-01-04 23:59:00", AUTHORIZE_OK, nullptr},
        {"a day mask without the bit does not restrict",
         {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9", &g_StubMail,
         nullptr, nullptr, "2026-01-06 12:30:00", AUTHORIZE_OK, nullptr},
        {"a day mask with the bit restricts",
         {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9", &g_StubFtp, nullptr,
         nullptr, "2026-01-06 12:30:00", AUTHORIZE_DENIED, "time schedule [Office]"},
        {"a day mask of 0 restricts nothing",
         {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9", &g_StubFtp, nullptr,
         nullptr, "2026-01-07 03:00:00", AUTHORIZE_OK, nullptr},
        {"the last reason wins",
         {WithSchedule(IpAccount("t", "10.0.0.9", "10.0.0.9")),
          Mask(IpAccount("s", "10.0.0.9", "10.0.0.9"), SERVICE_WWW)},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, "2026-01-05 12:30:00", AUTHORIZE_DENIED,
         "The required service is disabled"},
        {"used-up remaining time refused with the current text",
         {TimeUsedUp(IpAccount("l", "10.0.0.9", "10.0.0.9"))}, "10.0.0.9", &g_StubFtp, nullptr,
         nullptr, MON_NOON, AUTHORIZE_DENIED, "\r\n\r\nInvalid user.|10.0.0.9"},
        {"the first matching account wins",
         {IpAccount("first", "10.0.0.9", "10.0.0.9"), TimeUsedUp(IpAccount("x", "10.0.0.9",
                                                                          "10.0.0.9"))},
         "10.0.0.9", &g_StubFtp, nullptr, nullptr, MON_NOON, AUTHORIZE_OK, nullptr},
    };
    // clang-format on
}

class AuthorizeTableTest : public ServiceAccountFixture {};

TEST_F(AuthorizeTableTest, EachCaseIsAdmittedOrRefusedWithItsPage)
{
    m_macs[Ip("10.0.0.7")] = "00aabbccddee";
    m_macs[Ip("10.0.0.6")] = "00aabbccddee";
    m_systemUsers["alice"] = "wonder";
    for (const AuthCase& c : Cases()) {
        SCOPED_TRACE(c.meaning);
        TimeScheduleRecord schedule = OfficeHours();
        m_service->m_store.SetTimeSchedules({schedule});
        m_service->m_store.SetNTUserAuth(1);
        SetAccounts(c.accounts);
        m_clock.SetNow(At(c.now));
        FakeTarget target;
        const ConnectionSlot slot = MakeSlot(c.service, c.client, 40000);
        EXPECT_EQ(
            Check(target, slot, c.user, c.password, c.checkOnly, c.matchGroups, c.windowsVerified),
            c.expected);
        if (c.pageText == nullptr) {
            EXPECT_EQ(target.sends, 0) << target.page;
        } else {
            EXPECT_EQ(target.sends, 1);
            EXPECT_NE(target.page.find(c.pageText), std::string::npos) << target.page;
        }
        m_service->RemoveOnlineUser(&slot);
    }
}

TEST_F(AuthorizeTableTest, RefusalPagesAreHtmlOnlyOnTheHttpPort)
{
    SetAccounts({IpAccount("pc", "10.0.0.5", "10.0.0.5")});
    const char* now = "2026-01-05 12:00:00";
    for (StubService* port : {&g_StubHttp, &g_StubFtp}) {
        FakeTarget target;
        EXPECT_EQ(Check(target, MakeSlot(port, "10.0.0.6", 40000), nullptr, nullptr),
                  AUTHORIZE_DENIED);
        const std::string expected =
            port == &g_StubHttp
                ? std::string("<html><b>Invalid user.</b>|10.0.0.6||") + now + "</html>"
                : std::string("Invalid user.|10.0.0.6||") + now;
        EXPECT_EQ(target.page, std::string(REFUSAL_PAGE_PREFIX) + expected);
        EXPECT_EQ(target.discard, 4096u);
        EXPECT_FALSE(target.halfClosed);
    }
}

TEST_F(AuthorizeTableTest, ExternalUsersAreRefusedUnlessEveryClientNeedsAnAccount)
{
    ChangeSettings([](SettingsData& d) {
        d.DisableExternalUser = 1;
        d.LocalAddresses = {Ip("10.0.0.1"), Ip("192.168.5.1"), 0, Ip("172.16.0.1")};
    });
    struct Case {
        const char* meaning;
        int model;
        const char* arrival;
        int expected;
    };
    const Case cases[] = {
        {"arrived on a local address", PERMIT_ALL, "192.168.5.1", AUTHORIZE_OK},
        {"arrived on another address", PERMIT_ALL, "203.0.113.9", AUTHORIZE_DENIED},
        {"entries after the first zero do not count", PERMIT_ALL, "172.16.0.1", AUTHORIZE_DENIED},
        {"accounts-only model skips the check", PERMIT_ONLY, "203.0.113.9", AUTHORIZE_OK},
        {"arrived on loopback: this host itself", PERMIT_ALL, "127.0.0.1", AUTHORIZE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        SetAccounts({IpAccount("pc", "10.0.0.5", "10.0.0.5")}, c.model);
        FakeTarget target;
        target.local = Ip(c.arrival);
        EXPECT_EQ(Check(target, MakeSlot(&g_StubSocks, "10.0.0.5", 4321), nullptr, nullptr, 1),
                  c.expected);
        if (c.expected == AUTHORIZE_DENIED) {
            EXPECT_NE(target.page.find("blocked the external users"), std::string::npos);
            EXPECT_NE(target.page.find("|10.0.0.5:4321|"), std::string::npos); // with the port
            EXPECT_EQ(target.discard, 4097u);
        }
    }
}

TEST_F(AuthorizeTableTest, LockOutAfterWrongPasswordsFollowsTheClock)
{
    ChangeSettings([](SettingsData& d) {
        d.MaxVerificationTimes = 3;
        d.LockTime = 30;
    });
    SetAccounts({UserAccount("bob", "secret")});
    const ConnectionSlot slot = MakeSlot(&g_StubHttp, "10.0.0.9", 40000);
    auto attempt = [&](const char* password, FakeTarget& target) {
        return Check(target, slot, "bob", password, 1);
    };
    for (int i = 0; i < 3; ++i) {
        FakeTarget target;
        EXPECT_EQ(attempt("wrong", target), AUTHORIZE_DENIED);
        EXPECT_EQ(target.sends, 0);
    }
    // The lock starts at this attempt and holds even the right password.
    m_clock.SetNow(At("2026-01-05 13:00:00"));
    FakeTarget locked;
    EXPECT_EQ(attempt("secret", locked), AUTHORIZE_DENIED);
    EXPECT_NE(locked.page.find("No residual verification times"), std::string::npos);
    EXPECT_TRUE(locked.halfClosed);
    EXPECT_EQ(locked.discard, 0u);
    // The lock holds for the address that guessed alone.
    FakeTarget elsewhere;
    EXPECT_EQ(Check(elsewhere, MakeSlot(&g_StubHttp, "10.0.0.10", 40000), "bob", "secret", 1),
              AUTHORIZE_OK);

    m_clock.SetNow(At("2026-01-05 13:29:59"));
    FakeTarget stillLocked;
    EXPECT_EQ(attempt("secret", stillLocked), AUTHORIZE_DENIED);
    EXPECT_TRUE(stillLocked.halfClosed);

    m_clock.SetNow(At("2026-01-05 13:30:00"));
    FakeTarget judged;
    EXPECT_EQ(attempt("secret", judged), AUTHORIZE_OK);
    EXPECT_EQ(judged.sends, 0);
}

TEST_F(AuthorizeTableTest, WithoutALimitRepeatedWrongPasswordsHoldTheAnswer)
{
    SetAccounts({UserAccount("bob", "secret")});
    const ConnectionSlot slot = MakeSlot(&g_StubHttp, "10.0.0.9", 1);
    auto attempt = [&](const char* password, std::vector<int>& pauses) {
        FakeTarget target;
        target.canPause = true;
        const int result = Check(target, slot, "bob", password);
        pauses = target.pauses;
        m_clock.Advance(std::chrono::seconds(5)); // every delay has passed
        return result;
    };
    std::vector<int> pauses;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(attempt("wrong", pauses), AUTHORIZE_NEED_PASSWORD);
        EXPECT_TRUE(pauses.empty());
    }
    EXPECT_EQ(attempt("wrong", pauses), AUTHORIZE_NEED_PASSWORD);
    EXPECT_EQ(pauses, std::vector<int>{500});
    // The right password waits its turn too, then clears the delay.
    EXPECT_EQ(attempt("secret", pauses), AUTHORIZE_OK);
    EXPECT_EQ(pauses, std::vector<int>{1000});
    EXPECT_EQ(attempt("secret", pauses), AUTHORIZE_OK);
    EXPECT_TRUE(pauses.empty());
    // The monitor's re-checks never wait.
    for (int i = 0; i < 6; ++i)
        attempt("wrong", pauses);
    FakeTarget monitor;
    EXPECT_EQ(Check(monitor, slot, "bob", "wrong", 1), AUTHORIZE_DENIED);
    EXPECT_TRUE(monitor.pauses.empty());
}

TEST_F(AuthorizeTableTest, ALoginThatTookItsTurnIsJudgedWithoutASecondOneAndCountedOnce)
{
    // The HTTP proxy takes the turn before a system logon, then lets the stored password decide.
    SetAccounts({UserAccount("bob", "secret")});
    ConnectionSlot slot = MakeSlot(&g_StubHttp, "10.0.0.9", 1);
    auto heldAttempt = [&](const char* user, const char* password) {
        EXPECT_EQ(m_service->BeginLogin(&slot, user), LoginGate::Judge);
        HeldLogin held{user, true};
        FakeTarget target;
        target.canPause = true;
        target.held = &held;
        const int result = Check(target, slot, user, password);
        EXPECT_FALSE(held.Open) << "the stored password's verdict is the login's";
        EXPECT_TRUE(target.pauses.empty()) << "no second turn";
        return result;
    };
    EXPECT_EQ(heldAttempt("BOB", "secret"), AUTHORIZE_OK);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(heldAttempt("bob", "wrong"), AUTHORIZE_NEED_PASSWORD);
    // Five failures, each counted once: the next attempt waits the first delay.
    FakeTarget next;
    next.canPause = true;
    EXPECT_EQ(Check(next, slot, "bob", "secret"), AUTHORIZE_OK);
    EXPECT_EQ(next.pauses, std::vector<int>{500});
    // A held login of another name is not this account's to close.
    HeldLogin other{"carol", true};
    FakeTarget target;
    target.held = &other;
    EXPECT_EQ(Check(target, slot, "bob", "secret"), AUTHORIZE_OK);
    EXPECT_TRUE(other.Open);
}

TEST_F(AuthorizeTableTest, NoAttemptsAllowedLocksAtTheFirstAttempt)
{
    ChangeSettings([](SettingsData& d) { d.MaxVerificationTimes = 0; });
    SetAccounts({UserAccount("bob", "secret")});
    FakeTarget target;
    EXPECT_EQ(Check(target, MakeSlot(&g_StubSocks, "10.0.0.9", 1), "bob", "secret"),
              AUTHORIZE_DENIED);
    EXPECT_NE(target.page.find("No residual verification times"), std::string::npos);
    // Plain text on SOCKS.
    EXPECT_EQ(target.page.find("<b>"), std::string::npos);
}

TEST_F(AuthorizeTableTest, LimitMultipleLoginRefusesASecondComputer)
{
    ChangeSettings([](SettingsData& d) { d.LimitMultipleLogin = 1; });
    SetAccounts({UserAccount("bob", "secret")});
    FakeTarget a, b, c;
    EXPECT_EQ(Check(a, MakeSlot(&g_StubHttp, "10.0.0.9", 1), "bob", "secret"), AUTHORIZE_OK);
    EXPECT_EQ(Check(b, MakeSlot(&g_StubHttp, "10.0.0.9", 2), "bob", "secret"), AUTHORIZE_OK);
    EXPECT_EQ(Check(c, MakeSlot(&g_StubHttp, "10.0.0.10", 1), "bob", "secret"),
              AUTHORIZE_NEED_PASSWORD);
}

TEST_F(AuthorizeTableTest, ConnectionLimitWaitsForAnotherConnectionToEnd)
{
    AccountRecord limited = IpAccount("pc", "10.0.0.0", "10.0.0.255");
    limited.MaxConn = 1;
    SetAccounts({limited});
    const ConnectionSlot first = MakeSlot(&g_StubFtp, "10.0.0.9", 1);
    FakeTarget t1;
    ASSERT_EQ(Check(t1, first, nullptr, nullptr), AUTHORIZE_OK);

    // The first connection ends after 10 s of waiting: the second is admitted.
    int waits = 0;
    m_service->Hooks().Sleep = [&](int ms) {
        m_clock.Advance(std::chrono::milliseconds(ms));
        if (++waits == 20)
            m_service->RemoveOnlineUser(&first);
    };
    FakeTarget t2;
    EXPECT_EQ(Check(t2, MakeSlot(&g_StubFtp, "10.0.0.10", 1), nullptr, nullptr), AUTHORIZE_OK);
    EXPECT_EQ(waits, 20);
    EXPECT_EQ(m_service->GetConnectionCount(), 1);

    // Nobody leaves: refused with the limit page after 30 s.
    waits = 0;
    m_service->Hooks().Sleep = [&](int ms) {
        m_clock.Advance(std::chrono::milliseconds(ms));
        ++waits;
    };
    FakeTarget t3;
    EXPECT_EQ(Check(t3, MakeSlot(&g_StubFtp, "10.0.0.11", 1), nullptr, nullptr), AUTHORIZE_DENIED);
    EXPECT_EQ(waits, 60);
    EXPECT_NE(t3.page.find("The account [pc] has been limited to 1 connections."),
              std::string::npos);

    // A connection that ends while it waits gets no page.
    FakeTarget t4;
    m_service->Hooks().Sleep = [&](int) { t4.active = false; };
    EXPECT_EQ(Check(t4, MakeSlot(&g_StubFtp, "10.0.0.12", 1), nullptr, nullptr), AUTHORIZE_DENIED);
    EXPECT_EQ(t4.sends, 0);
}

TEST_F(AuthorizeTableTest, MacIsLookedUpOncePerCallAndCachedForAnHourAfterAMatch)
{
    m_macs[Ip("10.0.0.7")] = "00aabbccddee";
    SetAccounts({MacAccount("x", "001122334455"), MacAccount("y", "00AABBCCDDEE")});
    const ConnectionSlot slot = MakeSlot(&g_StubFtp, "10.0.0.7", 1);
    FakeTarget t;
    EXPECT_EQ(Check(t, slot, nullptr, nullptr, 1), AUTHORIZE_OK);
    EXPECT_EQ(m_macLookups, 1);
    EXPECT_EQ(Check(t, slot, nullptr, nullptr, 1), AUTHORIZE_OK);
    EXPECT_EQ(m_macLookups, 1); // from the cache
    m_clock.Advance(std::chrono::milliseconds(3600001));
    EXPECT_EQ(Check(t, slot, nullptr, nullptr, 1), AUTHORIZE_OK);
    EXPECT_EQ(m_macLookups, 2);
}

TEST_F(AuthorizeTableTest, RequestedBitComesFromTheRegisteredService)
{
    struct Case {
        StubService* service;
        unsigned int bit;
    };
    const Case cases[] = {{&g_StubHttp, SERVICE_WWW},
                          {&g_StubSocks, SERVICE_SOCKS},
                          {&g_StubFtp, SERVICE_FTP},
                          {&g_StubMail, SERVICE_MAIL},
                          {&g_StubTelnet, SERVICE_TELNET},
                          {&g_StubOther, SERVICE_OTHERS},
                          {nullptr, 0}};
    for (const Case& c : cases) {
        const ConnectionSlot slot = MakeSlot(c.service, "10.0.0.1", 1);
        EXPECT_EQ(CServiceAccount::GetRequestedServiceBit(&slot), c.bit);
    }
}

} // namespace

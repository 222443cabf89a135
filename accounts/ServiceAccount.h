#pragma once
// The account service: authorisation of every client connection, the online list and its
// monitor, traffic metering, web filters, the access log and the queries of the control channel.
//
// Files: ServiceAccount.cpp (class, online list, monitor), ServiceAccountAuthorize.cpp
// (Authorize and the lock-out), ServiceAccountQueries.cpp (counts, bandwidth, saves),
// ServiceAccountMeter.cpp (MeterTraffic), ServiceAccountFilter.cpp (web filters),
// ServiceAccountLog.cpp (access log).
//
// Lock order: m_store.m_lock before m_trafficFileLock; m_macCacheLock is never held together
// with the store lock. The pool's lock and the login failures' lock are leaves.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccessLogQueue.h"
#include "accounts/AuthorizeTarget.h"
#include "accounts/ConnectionAccounts.h"
#include "accounts/DataAccount.h"
#include "accounts/HeldLogin.h"
#include "accounts/LoginThrottle.h"
#include "accounts/OnlineList.h"
#include "accounts/OnlineUser.h"
#include "core/ServiceBasic.h"
#include "core/Settings.h"
#include "platform/EventSignal.h"

// Where a content filter's refusal of an answer stands (CServiceAccount::FilterContent).
enum class ContentRefusal { WholeAnswer, AnswerBegun };

// Results of CServiceAccount::Authorize.
enum : int {
    AUTHORIZE_OK = 1,
    AUTHORIZE_DENIED = 0,
    AUTHORIZE_NEED_PASSWORD = -1,
};

// Name under which connections are entered when every client is permitted.
inline constexpr const char* ONLINE_USER_UNKNOWN = "Unknown";
// Password value that marks a system-account (or system-group) record.
inline constexpr const char* SYSTEM_ACCOUNT_MARKER = "_DK_WKAV_JDIZ";

// What the account service needs from the world around it. Every member has a working default
// (set by the constructor); tests replace single members.
struct ServiceAccountHooks {
    // MAC address of a client (IPv4, network byte order) as twelve lower-case hex digits, or
    // empty when unknown.
    std::function<std::string(std::uint32_t address)> LookupMac;
    // System-account password check for SOCKS logins: 1 accepted, 0 refused.
    std::function<int(const std::string& domain, const std::string& user,
                      const std::string& password)>
        CheckSystemLogon;
    // Dial-up: whether a link is up, and dialling an entry (result not used).
    std::function<bool()> IsDialConnected;
    std::function<int(const std::string& entry, const std::string& user,
                      const std::string& password)>
        Dial;
    // Waits of the connection-limit wait and the monitor; tests advance a manual clock instead.
    std::function<void(int milliseconds)> Sleep;
    // Announces a changed account file to the GUI.
    std::function<void()> NotifyAccountsChanged;
    // Receives every access-log line; empty: the line goes to a connected GUI as a
    // CTRL_LOG_LINE event of the control server.
    std::function<void(const std::string& line)> SendLogLine;
    // Reaching a live pooled connection through the pool, by slot index and generation, so a
    // reused socket number is never touched: whether it still runs, sending bytes into it, and
    // cutting it. Each returns 1 when the connection was found alive, else 0.
    std::function<int(const ConnectionSlot& slot)> IsSlotAlive;
    std::function<int(const ConnectionSlot& slot, const std::string& bytes)> SendToSlot;
    std::function<int(const ConnectionSlot& slot)> KillSlot;
    // The monitor's wait between rounds; empty (the default): the service's own wait, which
    // ends early on a stop or a requested re-check.
    std::function<void(int milliseconds)> MonitorWait;
};

class CServiceAccount : public CServiceBasic {
public:
    CServiceAccount();
    ~CServiceAccount() override;

    // ---- Service, store and online list -------------------------------------------------

    // The monitor: re-checks the online connections every fifth second until the service stops.
    int HandleConnection(ConnectionSlot* slot) override;
    // One round of the monitor. A connection whose last check passed on nothing but the
    // accounts, the settings and the login-failure records is checked again only once one of
    // those has changed; every other one is checked in every round.
    void RecheckOnlineUsers();
    // Makes the monitor re-check every online connection now rather than at its next round.
    void RequestRecheck();
    // After a round: true, and the monitor rests (waits without a deadline), when every online
    // connection is settled and nothing it judges by has changed since. Whatever could give it
    // work (a new unsettled connection, a change of the accounts, the settings or the
    // login-failure records) ends the rest; the next round then follows at the usual distance.
    bool MonitorMayRest();
    bool MonitorResting() const { return m_monitorResting.load(); }

    int ReloadAccounts();
    void GetAccounts(std::vector<AccountRecord>& accounts);
    void SetAccounts(std::vector<AccountRecord> accounts);
    void GetWebFilters(std::vector<WebFilterRecord>& filters);
    void GetTimeSchedules(std::vector<TimeScheduleRecord>& schedules);
    // Saves the store and tells a connected GUI to reload its own.
    void SaveAccounts();

    // Called by Authorize only: enters the connection (once per peer), and dials on demand.
    // Always AUTHORIZE_OK.
    int AddOnlineUser(const char* user, const char* password, const ConnectionSlot* slot,
                      std::uint32_t localAddress = 0, int windowsVerified = 0);
    void RemoveOnlineUser(const ConnectionSlot* slot);
    // Index into the store's account vector of the connection's account, or -1. The caller
    // holds the store lock when it uses the index.
    int GetAccountIndex(const ConnectionSlot* slot);
    int GetAccountIndexLocked(const ConnectionSlot* slot) const;
    // The OutgoingIP of the account of the slot's online user, and that account's index; -1
    // (and outgoing untouched) when the user has no account.
    int GetAccountOutgoingIP(const ConnectionSlot* slot, std::string& outgoing);
    // The first online entry of the connection's peer, or null. The caller holds the store lock.
    const OnlineUser* FindOnlineUserLocked(const ConnectionSlot* slot) const;
    int IsPasswordRequired(const ConnectionSlot* slot);
    std::string GetAccountName(const ConnectionSlot* slot);

    // ---- Authorisation ------------------------------------------------------------------

    // Decides whether the connection's client may use the service that accepted it. user and
    // password are null when the client gave none. windowsVerified is set only by the HTTP
    // service after it verified a system-account login of this connection itself.
    int Authorize(const char* user, const char* password, ConnectionSlot* slot, int checkOnly,
                  int matchGroups, int windowsVerified = 0);
    // The same for a handler that has read the local address its connection arrived on
    // (network byte order, 0 unknown) already: the decision does not ask the system again.
    // held: a login of this connection that took its turn already (its verdict is counted
    // here when a stored password of that name is judged, and then marked closed).
    int AuthorizeArrival(std::uint32_t localAddress, const char* user, const char* password,
                         ConnectionSlot* slot, int checkOnly, int matchGroups,
                         int windowsVerified = 0, HeldLogin* held = nullptr);
    // The same decision against any connection handle; the monitor passes one that reaches
    // the live connection only through the pool.
    int AuthorizeTarget(IAuthorizeTarget& target, const char* user, const char* password,
                        const ConnectionSlot& slot, int checkOnly, int matchGroups,
                        int windowsVerified);

    // The service bit that a connection of this service requests (0 for unknown services).
    // Services register themselves, since the account service cannot see their classes.
    static void RegisterServiceBit(const CServiceBasic* service, unsigned int bit);
    static void UnregisterServiceBit(const CServiceBasic* service);
    static unsigned int GetRequestedServiceBit(const ConnectionSlot* slot);

    // ---- Logins that a service checks itself (administration, mail, news) -------------

    // Before the password of user from the slot's client is judged: waits the client's delay
    // on this connection's own worker (the wait ends when the slot's service stops). Judge:
    // judge it now and report with EndLogin; Locked: send the service's lock refusal; Busy:
    // refuse it as a wrong password without judging it.
    LoginGate BeginLogin(ConnectionSlot* slot, std::string_view user);
    void EndLogin(const ConnectionSlot* slot, std::string_view user, bool accepted);
    // A login let through by BeginLogin that came to no verdict (the server never answered).
    void AbandonLogin(const ConnectionSlot* slot, std::string_view user);
    // The proxy services' refusal of a locked-out login (the account page, then half-closed),
    // for a handler whose BeginLogin answered Locked.
    void SendLockRefusal(ConnectionSlot* slot);

    // ---- Traffic metering (ServiceAccountMeter.cpp) ------------------------------------

    // Counts a relayed block against the meter of the account the connection was admitted
    // under, enforces quota and remaining time and limits the rate by sleeping. Takes no lock
    // but that account's own and writes no file. 1 when it has just sent the quota refusal;
    // -1 when the connection was cut, its service stopped or its client went (as gone says)
    // during the sleep: nothing more should be relayed for it; 0 otherwise.
    int MeterTraffic(const ConnectionSlot* slot, int bytes, int direction,
                     ClientGoneWhen gone = ClientGoneWhen::HungUp);
    // The housekeeping's part: the traffic file at its interval and at the change of day
    // (which also restarts today's counts), "LeftTime.ini" every ten minutes, and the 0 of a
    // remaining time that ran out. Files are written outside the store lock. Returns the
    // milliseconds until the next of those moments; a run-out comes sooner, and makes
    // MeterRunOutHandle readable.
    std::uint64_t SaveDueMeterFiles();
    int MeterRunOutHandle() const { return m_store.MeterRunOutHandle(); }
    // At an orderly stop: the traffic and remaining-time files with everything counted.
    void SaveAllMeterFiles();

    // ---- Web filters (ServiceAccountFilter.cpp) ----------------------------------------

    // 1 blocked (the filter page was sent), 0 allowed; logText receives the access-log text.
    int FilterSite(const ConnectionSlot* slot, const std::string& host, int port,
                   const std::string& referer, std::string& logText);
    int FilterUrl(const ConnectionSlot* slot, const std::string& url, std::string& logText);
    // The content filter judges a block of an answer. Its page goes only as a whole answer
    // (WholeAnswer: nothing of the answer has reached the client yet), with status 403 and its
    // length unless the template carries its own status line; once the answer has begun
    // (AnswerBegun) nothing is sent, and the caller cuts the answer short: a page inside
    // another answer's body would be taken for part of it.
    int FilterContent(const ConnectionSlot* slot, const std::string& pageText, std::string& logText,
                      ContentRefusal refusal);
    // Address (network byte order) from the filter's DNS servers, or 0.
    std::uint32_t ResolveWithFilterDns(const ConnectionSlot* slot, const std::string& host);

    // ---- Access log (ServiceAccountLog.cpp) ---------------------------------------------

    void WriteAccessLog(const ConnectionSlot* slot, const std::string& request, int status,
                        std::int64_t bytes, const std::string& kind, const std::string& extra,
                        const std::string& user);
    // Returns once every line written so far is in its file.
    void FlushAccessLog();
    // Writes the queued lines and ends the log's writer thread (a later line starts it again).
    void StopAccessLog();

    // ---- Queries and saves for the control channel (ServiceAccountQueries.cpp) ---------

    int CountUserConnections(const std::string& user);
    std::uint32_t GetUserAddress(const std::string& user);
    int CountOnlineUsers(const char* user);
    void GetConnectionList(std::vector<std::uint32_t>& addresses,
                           std::vector<std::uint32_t>& counts, std::vector<std::string>& names);
    int GetConnectionCount();
    std::int32_t GetBandwidth(const std::string& user);
    int CheckAccountPassword(const std::string& user, const std::string& password);
    std::int64_t GetAccountTraffic(const std::string& user, int code);
    void SaveLeftTime();
    void SaveTrafficData(const std::string& unused);
    int UnusedHook1(const std::string& text);
    int UnusedHook2(const std::string& text);
    int CountDistinctUsers();

    // File writers shared by the saves above and the traffic meter. The caller holds the store
    // lock for the left-time file; the traffic file is written under m_trafficFileLock.
    // Both return 1 when the file was written.
    int WriteLeftTimeFile(const std::vector<AccountRecord>& accounts);
    int WriteTrafficFile(const std::vector<AccountRecord>& accounts, std::time_t day);

    // ---- Injection -------------------------------------------------------------------------

    ServiceAccountHooks& Hooks() { return m_hooks; }

    // ---- Data --------------------------------------------------------------------------

    // The engine's own account store; also holds the MAC cache and the recheck flag.
    CDataAccount m_store;
    // The access log's way to its files: one writer thread behind a bounded queue.
    CAccessLogQueue m_logQueue;
    // Guards m_store.m_macCache.
    std::mutex m_macCacheLock;
    // Serialises writes of the daily traffic file.
    std::mutex m_trafficFileLock;

    // Each live connection's account and meter, resolved at admission.
    CConnectionAccounts m_connectionAccounts;

    // The online list (at most one entry per peer), guarded by the store lock (m_store.Lock()).
    COnlineList m_onlineUsers;
    // The wrong passwords of every login the engine checks, by client address and name.
    CLoginThrottle m_loginFailures;
    // Counts the changes of the login-failure records that a decision reads (a lock begun or
    // run out, a count under a limit); the id of the next online entry.
    std::atomic<std::uint64_t> m_loginFailureChanges{0};
    std::uint64_t m_nextOnlineId = 1;

    // Housekeeping stamps (guarded by the store lock): the monotonic tick and the wall-clock
    // time of the last due traffic save, and the tick of the last periodic "LeftTime.ini"
    // write. Unset until the first SaveDueMeterFiles.
    bool m_trafficSaveStampSet = false;
    std::uint64_t m_trafficSaveTick = 0;
    std::time_t m_trafficSaveTime = 0;
    bool m_leftTimeSaveStampSet = false;
    std::uint64_t m_leftTimeSaveTick = 0;
    // The store's count of run-out remaining times at the last walk over the meters: the
    // housekeeping walks them only when it has moved (guarded by the store lock).
    std::uint64_t m_meterRunOutsSeen = 0;

    // Whether a connection or datagram that arrived on localAddress (network byte order) came
    // in on one of the host's local addresses (loopback included): the DisableExternalUser test.
    bool IsLocalArrival(std::uint32_t localAddress) const;

private:
    struct AuthorizeCall;
    // AuthorizeTarget, also telling whether the decision read anything that changes without
    // an edit of the accounts or settings (the clock, the online list, a MAC address, a
    // system logon).
    int DecideTarget(IAuthorizeTarget& target, const char* user, const char* password,
                     const ConnectionSlot& slot, int checkOnly, int matchGroups,
                     int windowsVerified, bool& changesWithoutEdit);
    int Decide(AuthorizeCall& call);
    void CopyCandidateAccounts(AuthorizeCall& call);
    int WalkAccounts(AuthorizeCall& call);
    int CheckStoredPassword(AuthorizeCall& call, const AccountRecord& account);
    // Judges one password of account through the login failures: 1 right, 0 skip the account
    // (wrong, or refused unjudged), -1 locked (the lock refusal has been sent).
    template <typename Judge>
    int ThrottledJudge(AuthorizeCall& call, const AccountRecord& account, Judge judge);
    int WaitForConnectionSlot(AuthorizeCall& call, const AccountRecord& account);
    std::string LookupClientMac(AuthorizeCall& call);
    void RememberMatchedMac(std::uint32_t address, const std::string& mac);
    void SendRefusal(AuthorizeCall& call, const std::string& clientText,
                     const std::string& resultText, std::size_t discard, bool halfClose);
    void SendLockRefusal(AuthorizeCall& call);
    std::uint64_t RemainingTime(const AccountRecord& account);
    void DialOnDemand(const std::string& user);

    // What the monitor's last round judged with: a round after a change of any of them checks
    // every connection. An admission notes them too: a connection admitted with the inputs of
    // the last round is judged already and waits for the next change like the others.
    struct MonitorInputs {
        std::shared_ptr<const SettingsData> Settings;
        std::uint64_t StoreChanges = 0;
        std::uint64_t LoginFailureChanges = 0;
        bool operator==(const MonitorInputs&) const = default;
    };
    // Enters an admitted connection: AddOnlineUser, with its entry settled for the monitor
    // when judgedWith (the inputs its decision read, null when it read something that changes
    // without an edit) are the ones of the monitor's last round.
    int EnterOnlineUser(const char* user, const char* password, const ConnectionSlot* slot,
                        std::uint32_t localAddress, int windowsVerified,
                        const MonitorInputs* judgedWith);
    // Guarded by the store lock.
    MonitorInputs m_monitorInputs;
    std::mutex m_monitorRoundLock;
    // Signalled by RequestRecheck, and by WakeRestingMonitor; the monitor's wait includes it.
    CEventSignal m_recheckSignal;
    void WakeRestingMonitor();
    // RecheckOnlineUsers; the monitor's own rounds end early when the service stops.
    void RecheckRound(bool endsAtStop);
    void CountLoginFailureChange();
    // The settings' publish listener, there while the monitor may rest (its thread only).
    void ListenToSettings(bool on);
    std::atomic<bool> m_monitorResting{false};
    bool m_listensToSettings = false;

    ServiceAccountHooks m_hooks;
};

extern CServiceAccount g_ServiceAccount;

// Index of the first account (not a group, not a system account) whose name equals user
// ignoring case and whose stored password is exactly password; -1 when none.
int FindPasswordAccount(const std::vector<AccountRecord>& accounts, std::string_view user,
                        std::string_view password);

// The control channel's forms of two answers: kilobytes rounded up, and one row of the
// connection list ("%ld %ld %s\r\n", the address as the signed value of its network-order bytes).
std::int64_t TrafficKilobytes(std::int64_t bytes);
std::string FormatConnectionListLine(std::uint32_t addressNet, std::uint32_t count,
                                     const std::string& name);

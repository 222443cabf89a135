// CServiceAccount::Authorize: the gate of every service.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "accounts/AccountIndex.h"
#include "accounts/RefusalPage.h"
#include "accounts/ServiceAccount.h"
#include "accounts/SlotPeer.h"
#include "accounts/TranslatedText.h"
#include "core/ClientDestination.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/Socket.h"

namespace {

constexpr std::size_t REFUSAL_TEXT_MAX = 1023;
constexpr std::size_t LIMIT_TEXT_MAX = 4095;
constexpr std::size_t MAC_TEXT_MAX = 12;
constexpr std::uint64_t MAC_CACHE_LIFETIME_MS = 3600000;
constexpr std::uint64_t CONNECTION_LIMIT_WAIT_MS = 30000;
constexpr int CONNECTION_LIMIT_POLL_MS = 500;
constexpr std::size_t DISCARD_EXTERNAL = 4097;
constexpr std::size_t DISCARD_REFUSAL = 4096;
constexpr int MAX_LOCAL_ADDRESSES_COMPARED = 10;

// The connection's own handler calls Authorize: its socket is certainly its own.
class LiveConnectionTarget : public IAuthorizeTarget {
public:
    explicit LiveConnectionTarget(ConnectionSlot* slot) : m_slot(slot) {}
    LiveConnectionTarget(ConnectionSlot* slot, std::uint32_t localAddress, HeldLogin* held)
        : m_slot(slot), m_localAddress(localAddress), m_held(held)
    {
    }
    bool IsActive() override { return m_slot->IsActive() && m_slot->Socket != INVALID_SOCKET; }
    bool CanPauseAnswer() const override { return true; }
    bool PauseAnswer(int milliseconds) override
    {
        return m_slot->Service != nullptr && m_slot->Service->PauseWhileRunning(milliseconds);
    }
    std::uint32_t LocalAddress() override
    {
        if (m_localAddress)
            return *m_localAddress;
        SocketAddressV4 local;
        return SocketGetLocalAddress(m_slot->Socket, local) ? local.Address : 0;
    }
    void SendRefusal(const std::string& page, std::size_t discardUpTo, bool halfClose) override
    {
        const SOCKET s = m_slot->Socket;
        if (discardUpTo > 0 && SocketWaitReadable(s, 0) == 1) {
            std::vector<char> discard(discardUpTo);
            SocketRecv(s, discard.data(), discard.size(), false);
        }
        if (m_slot->Service != nullptr)
            m_slot->Service->SendText(s, page.c_str());
        if (halfClose)
            SocketShutdown(s, ShutdownHow::Send);
    }
    HeldLogin* HeldTurn() override { return m_held; }

private:
    ConnectionSlot* m_slot;
    std::optional<std::uint32_t> m_localAddress; // none: asked of the socket when needed
    HeldLogin* m_held = nullptr;
};

std::string CutBytes(std::string text, std::size_t maxBytes)
{
    if (text.size() > maxBytes)
        text = CutToUtf16Units(text, maxBytes); // never inside a character
    while (text.size() > maxBytes)
        text.pop_back();
    return text;
}

std::string NowText() { return FormatLocalDateTime(GetClock().Now()); }

bool ScheduleAdmits(const TimeScheduleRecord& schedule, int weekday, const std::string& now)
{
    const std::string& ranges = schedule.DayRanges[weekday].str();
    std::size_t start = 0;
    while (start <= ranges.size()) {
        std::size_t end = ranges.find('+', start);
        if (end == std::string::npos)
            end = ranges.size();
        const std::string period = Trim(std::string_view(ranges).substr(start, end - start));
        start = end + 1;
        if (period.empty())
            continue;
        const std::size_t dash = period.find('-');
        if (dash == std::string::npos)
            continue; // a period without "-" admits nothing
        const std::string from = Trim(std::string_view(period).substr(0, dash));
        const std::string to = Trim(std::string_view(period).substr(dash + 1));
        if (from <= now && now <= to)
            return true;
    }
    return false;
}

bool IsUserPasswordService(unsigned int bit) { return bit == SERVICE_SOCKS || bit == SERVICE_WWW; }

} // namespace

// The working state of one call.
struct CServiceAccount::AuthorizeCall {
    AuthorizeCall(IAuthorizeTarget& target, const char* user, const char* password,
                  const ConnectionSlot& slot, int checkOnly, int matchGroups, int windowsVerified)
        : target(target), user(user), password(password), slot(slot), checkOnly(checkOnly),
          matchGroups(matchGroups), windowsVerified(windowsVerified)
    {
    }

    IAuthorizeTarget& target;
    const char* user;
    const char* password;
    const ConnectionSlot& slot;
    int checkOnly;
    int matchGroups;
    int windowsVerified;

    std::shared_ptr<const SettingsData> settings;
    // The monitor's inputs as this decision found them (settings as in settings).
    MonitorInputs inputs;
    unsigned int bit = 0;
    std::uint32_t clientAddress = 0;
    std::string clientText;
    std::optional<std::string> refusalText; // none: the default, translated when needed
    std::string macText;
    bool macLookedUp = false;
    bool passwordRequired = false;
    bool localAddressRead = false;
    std::uint32_t localAddress = 0;

    int authModel = PERMIT_ONLY;
    int ntUserAuth = 0;
    std::string ntDomain;
    // The accounts that the index found for this client, in store order, and the schedules
    // they name (by their index in the store).
    std::vector<AccountRecord> accounts;
    std::map<int, TimeScheduleRecord> schedules;
    // Set when the decision read something that changes without any edit: the clock (schedules,
    // auto-disable, remaining time), the online list (connection limits, multiple logins), a
    // MAC address or a system logon. Such a decision must be taken again to stay true.
    bool changesWithoutEdit = false;
    // The position in accounts where a walk of the whole list would judge its first MAC
    // account (the MAC address then takes part in the decision); -1 when it has none.
    int macPosition = -1;

    // Translating reads the language files, so admitted connections never do it.
    const std::string& RefusalText()
    {
        if (!refusalText)
            refusalText = FormatTranslated("Invalid user.");
        return *refusalText;
    }

    // What the online entry of an admitted connection was judged with, for the monitor; none
    // when the decision read something that changes without an edit. (The monitor's re-checks
    // also match system groups: they can only find an account before the one admitted here.)
    const MonitorInputs* JudgedWith() const { return changesWithoutEdit ? nullptr : &inputs; }

    std::uint32_t LocalAddress()
    {
        if (!localAddressRead) {
            localAddress = target.LocalAddress();
            localAddressRead = true;
        }
        return localAddress;
    }
};

int CServiceAccount::Authorize(const char* user, const char* password, ConnectionSlot* slot,
                               int checkOnly, int matchGroups, int windowsVerified)
{
    if (slot == nullptr)
        return AUTHORIZE_DENIED;
    LiveConnectionTarget target(slot);
    return AuthorizeTarget(target, user, password, *slot, checkOnly, matchGroups, windowsVerified);
}

int CServiceAccount::AuthorizeArrival(std::uint32_t localAddress, const char* user,
                                      const char* password, ConnectionSlot* slot, int checkOnly,
                                      int matchGroups, int windowsVerified, HeldLogin* held)
{
    if (slot == nullptr)
        return AUTHORIZE_DENIED;
    LiveConnectionTarget target(slot, localAddress, held);
    return AuthorizeTarget(target, user, password, *slot, checkOnly, matchGroups, windowsVerified);
}

int CServiceAccount::AuthorizeTarget(IAuthorizeTarget& target, const char* user,
                                     const char* password, const ConnectionSlot& slot,
                                     int checkOnly, int matchGroups, int windowsVerified)
{
    bool changesWithoutEdit = false;
    return DecideTarget(target, user, password, slot, checkOnly, matchGroups, windowsVerified,
                        changesWithoutEdit);
}

int CServiceAccount::DecideTarget(IAuthorizeTarget& target, const char* user, const char* password,
                                  const ConnectionSlot& slot, int checkOnly, int matchGroups,
                                  int windowsVerified, bool& changesWithoutEdit)
{
    changesWithoutEdit = false;
    if (!target.IsActive() || slot.Socket == INVALID_SOCKET)
        return AUTHORIZE_DENIED;

    AuthorizeCall call(target, user, password, slot, checkOnly, matchGroups, windowsVerified);
    const int result = Decide(call);
    changesWithoutEdit = call.changesWithoutEdit;
    return result;
}

int CServiceAccount::Decide(AuthorizeCall& call)
{
    const ConnectionSlot& slot = call.slot;
    const int checkOnly = call.checkOnly;
    call.settings = g_Settings.Snapshot();
    call.inputs.Settings = call.settings;
    call.inputs.StoreChanges = m_store.ChangeCount();
    call.inputs.LoginFailureChanges = m_loginFailureChanges.load();
    call.bit = GetRequestedServiceBit(&slot);
    call.clientAddress = PeerAddress(slot);
    call.clientText = PeerDotted(slot);
    call.authModel = m_store.GetAuthModel();
    call.ntUserAuth = m_store.GetNTUserAuth();
    call.ntDomain = m_store.GetNTDomain();

    if (call.settings->DisableExternalUser && call.authModel != PERMIT_ONLY &&
        !IsLocalArrival(call.LocalAddress())) {
        SendRefusal(call, PeerWithPort(slot),
                    FormatTranslated("The proxy server blocked the external users' connections."),
                    DISCARD_EXTERNAL, false);
        return AUTHORIZE_DENIED;
    }

    if (call.authModel == PERMIT_ALL) {
        if (checkOnly)
            return AUTHORIZE_OK;
        return EnterOnlineUser(ONLINE_USER_UNKNOWN, "", &slot, call.LocalAddress(),
                               call.windowsVerified, call.JudgedWith());
    }

    CopyCandidateAccounts(call);

    const int matched = WalkAccounts(call);
    if (matched == -2)
        return AUTHORIZE_DENIED; // locked out; the lock refusal has been sent
    if (matched < 0) {
        if (call.passwordRequired)
            return checkOnly ? AUTHORIZE_DENIED : AUTHORIZE_NEED_PASSWORD;
        SendRefusal(call, call.clientText, call.RefusalText(), DISCARD_REFUSAL, false);
        return AUTHORIZE_DENIED;
    }

    const AccountRecord& account = call.accounts[static_cast<std::size_t>(matched)];
    if (account.EnableLeftTime)
        call.changesWithoutEdit = true; // the time runs down as the account is used
    if (account.EnableLeftTime && RemainingTime(account) == 0) {
        SendRefusal(call, call.clientText, call.RefusalText(), DISCARD_REFUSAL, false);
        return AUTHORIZE_DENIED;
    }
    if (account.MaxConn < 0) {
        if (checkOnly)
            return AUTHORIZE_OK;
        return EnterOnlineUser(account.UserName.c_str(), call.password, &slot, call.LocalAddress(),
                               call.windowsVerified, call.JudgedWith());
    }
    call.changesWithoutEdit = true; // the other connections of the account come and go
    return WaitForConnectionSlot(call, account);
}

void CServiceAccount::CopyCandidateAccounts(AuthorizeCall& call)
{
    // Only the accounts that can take part, so that slow checks (MAC lookups, system logons)
    // run without the lock and no admission copies the whole store.
    std::vector<int> candidates;
    std::string clientMac;
    std::unique_lock<std::mutex> guard(m_store.Lock());
    // MAC accounts are found by the client's MAC address, looked up without the lock and only
    // where some account asks for one.
    if (m_store.IndexLocked().FirstWalkableMacAccount() >= 0) {
        guard.unlock();
        clientMac = LookupClientMac(call);
        guard.lock();
    }
    const CAccountIndex& index = m_store.IndexLocked();
    index.Candidates(AddressHostOrder(call.clientAddress), call.user, clientMac, candidates);
    // A walk that gets past the first MAC account has judged it on the MAC address, whatever
    // the client's: candidates before that point only are judged without it.
    const int firstMac = index.FirstWalkableMacAccount();
    call.macPosition =
        firstMac < 0
            ? -1
            : static_cast<int>(std::lower_bound(candidates.begin(), candidates.end(), firstMac) -
                               candidates.begin());
    const auto& accounts = m_store.m_accounts;
    const auto& schedules = m_store.m_timeSchedules;
    call.accounts.reserve(candidates.size());
    for (const int i : candidates) {
        const AccountRecord& account = accounts[static_cast<std::size_t>(i)];
        call.accounts.push_back(account);
        const int schedule = account.TimeSchedule;
        if (schedule >= 0 && static_cast<std::size_t>(schedule) < schedules.size())
            call.schedules.try_emplace(schedule, schedules[static_cast<std::size_t>(schedule)]);
    }
    // The accounts that identify by user and password alone are left out unless they carry
    // the given name; any of them would have asked for a password.
    call.passwordRequired = IsUserPasswordService(call.bit) && index.HasPasswordOnlyAccount();
}

std::uint64_t CServiceAccount::RemainingTime(const AccountRecord& account)
{
    // The meter runs the time down between the store's syncs: it has the live value.
    std::lock_guard<std::mutex> guard(m_store.Lock());
    std::uint64_t left = account.LeftTime;
    m_store.ReadMeterLocked(account.UserName.str(),
                            [&left](const CAccountMeter& meter) { left = meter.LeftTime(left); });
    return left;
}

bool CServiceAccount::IsLocalArrival(std::uint32_t localAddress) const
{
    // A connection that arrived on a loopback address comes from this host itself, which is
    // never an external user (loopback addresses are not in the detected list).
    if (IsForbiddenClientAddress(localAddress) && localAddress != 0)
        return true;
    const auto settings = g_Settings.Snapshot();
    const auto& local = settings->LocalAddresses;
    const std::size_t count = std::min<std::size_t>(local.size(), MAX_LOCAL_ADDRESSES_COMPARED);
    for (std::size_t i = 0; i < count && local[i] != 0; ++i)
        if (local[i] == localAddress)
            return true;
    return false;
}

// Walks the accounts in store order. The index of the first account that matches, -1 when
// none does, -2 when the lock refusal ended the call.
int CServiceAccount::WalkAccounts(AuthorizeCall& call)
{
    const std::time_t now = GetClock().Now();
    const std::tm local = LocalTime(now);
    const std::string nowText = FormatLocalDateTime(now);
    char hourMinute[16];
    std::snprintf(hourMinute, sizeof hourMinute, "%02d:%02d", local.tm_hour, local.tm_min);
    const bool userPasswordService = IsUserPasswordService(call.bit);

    for (std::size_t i = 0; i < call.accounts.size(); ++i) {
        if (static_cast<int>(i) == call.macPosition)
            call.changesWithoutEdit = true;
        const AccountRecord& account = call.accounts[i];
        if (!account.Enable)
            continue;
        if (account.IsGroup && !EqualsNoCase(account.Password.str(), SYSTEM_ACCOUNT_MARKER))
            continue; // a group takes part only as a system group
        if (account.MaxConn == 0)
            continue;
        if (account.EnableIPAddress) {
            const std::uint32_t client = AddressHostOrder(call.clientAddress);
            if (client < AddressHostOrder(account.IPAddressLow) ||
                client > AddressHostOrder(account.IPAddressHigh))
                continue;
        }
        if (account.EnableMACAddress) {
            call.changesWithoutEdit = true;
            const std::string candidate = LookupClientMac(call);
            if (candidate.empty() || !EqualsNoCase(candidate, account.MACAddress.str()))
                continue;
            RememberMatchedMac(call.clientAddress, candidate);
        }
        if (account.EnableUserPassword && userPasswordService) {
            call.passwordRequired = true;
            if (call.user == nullptr || call.user[0] == '\0' ||
                !EqualsNoCase(call.user, account.UserName.str()))
                continue;
            if (call.password == nullptr)
                continue; // an empty password is a password; none is not
            if (account.Password.str() == SYSTEM_ACCOUNT_MARKER) {
                if (!call.ntUserAuth)
                    continue;
                if (account.IsGroup && !call.matchGroups)
                    continue;
                if (call.bit == SERVICE_SOCKS) {
                    call.changesWithoutEdit = true;
                    const int verdict = ThrottledJudge(call, account, [this, &call] {
                        return m_hooks.CheckSystemLogon &&
                               m_hooks.CheckSystemLogon(call.ntDomain, call.user, call.password) ==
                                   1;
                    });
                    if (verdict < 0)
                        return -2;
                    if (verdict == 0)
                        continue;
                } else if (!call.windowsVerified) {
                    // The HTTP service vouches for a system login explicitly; a bare name is
                    // never trusted.
                    continue;
                }
            } else {
                const int verdict = CheckStoredPassword(call, account);
                if (verdict < 0)
                    return -2;
                if (verdict == 0)
                    continue;
            }
        }
        if (!account.EnableIPAddress && !account.EnableMACAddress &&
            (!account.EnableUserPassword || !userPasswordService))
            continue; // no identification applied
        if (account.AutoDisable)
            call.changesWithoutEdit = true;
        if (account.AutoDisable && nowText > account.DisableDateTime.str()) {
            call.refusalText =
                CutBytes(FormatTranslated("Auto disabled at %s", account.DisableDateTime.str()),
                         REFUSAL_TEXT_MAX);
            continue;
        }
        if ((account.ServiceMask & call.bit) == 0) {
            call.refusalText =
                CutBytes(FormatTranslated("The required service is disabled"), REFUSAL_TEXT_MAX);
            continue;
        }
        const auto scheduled = call.schedules.find(account.TimeSchedule);
        if (scheduled != call.schedules.end()) {
            call.changesWithoutEdit = true;
            const TimeScheduleRecord& schedule = scheduled->second;
            const int weekday = local.tm_wday;
            const bool restricts =
                (static_cast<unsigned int>(schedule.Mask[weekday]) & call.bit) != 0;
            if (restricts && !ScheduleAdmits(schedule, weekday, hourMinute)) {
                call.refusalText =
                    CutBytes(FormatTranslated("The client is disabled by time schedule [%s]",
                                              schedule.Name.str()),
                             REFUSAL_TEXT_MAX);
                continue;
            }
        }
        return static_cast<int>(i);
    }
    if (call.macPosition >= 0)
        call.changesWithoutEdit = true; // the walk went past every MAC account
    return -1;
}

template <typename Judge>
int CServiceAccount::ThrottledJudge(AuthorizeCall& call, const AccountRecord& account, Judge judge)
{
    const int maxFailures = call.settings->MaxVerificationTimes;
    const std::string& name = account.UserName.str();
    // A login that took its turn before it tried a system logon takes no second one: its wait
    // is behind it, and this verdict is its only count.
    HeldLogin* held = call.target.HeldTurn();
    LoginGateAnswer gate;
    if (held != nullptr && held->Open && EqualsNoCase(held->User, name))
        held->Open = false;
    else
        gate = m_loginFailures.BeforeAttempt(call.clientAddress, name, maxFailures,
                                             call.settings->LockTime, call.target.CanPauseAnswer());
    if (gate.LockChanged) {
        call.changesWithoutEdit = true; // the lock runs out with time
        CountLoginFailureChange();
    }
    if (gate.Gate == LoginGate::Locked) {
        SendLockRefusal(call);
        return -1;
    }
    if (gate.Gate == LoginGate::Busy)
        return 0;
    // The delay holds this connection alone; a stop of its service ends it unjudged.
    if (gate.WaitMs > 0 && !call.target.PauseAnswer(gate.WaitMs)) {
        m_loginFailures.Abandon(call.clientAddress, name);
        return 0;
    }
    if (!judge()) {
        if (m_loginFailures.NoteFailure(call.clientAddress, name, maxFailures))
            CountLoginFailureChange();
        return 0;
    }
    m_loginFailures.NoteSuccess(call.clientAddress, name, maxFailures);
    return 1;
}

// A stored password, through the login failures. 1 the password is right, 0 skip the account,
// -1 locked (the lock refusal has been sent).
int CServiceAccount::CheckStoredPassword(AuthorizeCall& call, const AccountRecord& account)
{
    const int verdict = ThrottledJudge(call, account, [&call, &account] {
        return std::strcmp(call.password, account.Password.c_str()) == 0;
    });
    if (verdict != 1)
        return verdict;
    if (call.settings->LimitMultipleLogin) {
        call.changesWithoutEdit = true;
        const std::uint32_t online = GetUserAddress(call.user);
        if (online != 0 && online != call.clientAddress)
            return 0; // already logged in from another computer
    }
    return 1;
}

LoginGate CServiceAccount::BeginLogin(ConnectionSlot* slot, std::string_view user)
{
    const auto settings = g_Settings.Snapshot();
    const LoginGateAnswer gate = m_loginFailures.BeforeAttempt(
        PeerAddress(*slot), user, settings->MaxVerificationTimes, settings->LockTime, true);
    if (gate.LockChanged)
        CountLoginFailureChange();
    if (gate.Gate == LoginGate::Judge && gate.WaitMs > 0 &&
        (slot->Service == nullptr || !slot->Service->PauseWhileRunning(gate.WaitMs))) {
        m_loginFailures.Abandon(PeerAddress(*slot), user);
        return LoginGate::Busy; // the service stopped during the wait
    }
    return gate.Gate;
}

void CServiceAccount::AbandonLogin(const ConnectionSlot* slot, std::string_view user)
{
    m_loginFailures.Abandon(PeerAddress(*slot), user);
}

void CServiceAccount::SendLockRefusal(ConnectionSlot* slot)
{
    LiveConnectionTarget target(slot);
    AuthorizeCall call(target, nullptr, nullptr, *slot, 0, 0, 0);
    call.settings = g_Settings.Snapshot();
    call.bit = GetRequestedServiceBit(slot);
    call.clientText = PeerDotted(*slot);
    SendLockRefusal(call);
}

void CServiceAccount::SendLockRefusal(AuthorizeCall& call)
{
    SendRefusal(call, call.clientText, FormatTranslated("No residual verification times"), 0, true);
}

void CServiceAccount::EndLogin(const ConnectionSlot* slot, std::string_view user, bool accepted)
{
    const int maxFailures = g_Settings.Snapshot()->MaxVerificationTimes;
    if (accepted)
        m_loginFailures.NoteSuccess(PeerAddress(*slot), user, maxFailures);
    else if (m_loginFailures.NoteFailure(PeerAddress(*slot), user, maxFailures))
        CountLoginFailureChange();
}

int CServiceAccount::WaitForConnectionSlot(AuthorizeCall& call, const AccountRecord& account)
{
    const int limit = account.MaxConn;
    const std::uint64_t start = GetClock().TickMs();
    // Also in check-only calls: a monitor re-check may thus take up to 30 s.
    while (call.target.IsActive()) {
        int others = 0;
        {
            // The account's own count, less this peer's entry when it is one of them.
            std::lock_guard<std::mutex> guard(m_store.Lock());
            const std::string& name = account.UserName.str();
            others = static_cast<int>(m_onlineUsers.CountNamed(name));
            const OnlineUser* own = m_onlineUsers.Find(call.slot);
            if (own != nullptr && EqualsNoCase(own->UserName, name))
                --others;
        }
        if (others < limit) {
            if (call.checkOnly)
                return AUTHORIZE_OK;
            return AddOnlineUser(account.UserName.c_str(), call.password, &call.slot,
                                 call.LocalAddress(), call.windowsVerified);
        }
        if (GetClock().TickMs() - start >= CONNECTION_LIMIT_WAIT_MS) {
            const std::string text =
                CutBytes(FormatTranslated("The account [%s] has been limited to %d connections.",
                                          account.UserName.str(), limit),
                         LIMIT_TEXT_MAX);
            SendRefusal(call, call.clientText, text, DISCARD_REFUSAL, false);
            return AUTHORIZE_DENIED;
        }
        m_hooks.Sleep(CONNECTION_LIMIT_POLL_MS);
    }
    return AUTHORIZE_DENIED;
}

std::string CServiceAccount::LookupClientMac(AuthorizeCall& call)
{
    const std::uint64_t now = GetClock().TickMs();
    {
        std::lock_guard<std::mutex> guard(m_macCacheLock);
        auto it = m_store.m_macCache.find(call.clientAddress);
        if (it != m_store.m_macCache.end() && now - it->second.Tick <= MAC_CACHE_LIFETIME_MS)
            return it->second.Mac;
    }
    if (!call.macLookedUp) {
        call.macLookedUp = true; // at most one lookup per call
        if (m_hooks.LookupMac)
            call.macText = m_hooks.LookupMac(call.clientAddress).substr(0, MAC_TEXT_MAX);
    }
    return call.macText;
}

void CServiceAccount::RememberMatchedMac(std::uint32_t address, const std::string& mac)
{
    std::lock_guard<std::mutex> guard(m_macCacheLock);
    auto& entry = m_store.m_macCache[address];
    entry.Mac = mac;
    entry.Tick = GetClock().TickMs();
}

void CServiceAccount::SendRefusal(AuthorizeCall& call, const std::string& clientText,
                                  const std::string& resultText, std::size_t discard,
                                  bool halfClose)
{
    const std::string page = BuildRefusalPage(call.settings->AccountPage,
                                              {{"%IP%", clientText},
                                               {"%MAC%", call.macText},
                                               {"%Time%", NowText()},
                                               {"%AuthResult%", resultText}},
                                              call.bit != SERVICE_WWW);
    call.target.SendRefusal(page, discard, halfClose);
}

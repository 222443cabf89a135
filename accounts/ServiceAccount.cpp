#include "accounts/ServiceAccount.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "accounts/ServiceAccountDefaults.h"
#include "accounts/SlotPeer.h"
#include "core/Settings.h"
#include "core/TextConvert.h"

CServiceAccount g_ServiceAccount;

namespace {

std::mutex g_ServiceBitsLock;
std::vector<std::pair<const CServiceBasic*, unsigned int>>& ServiceBits()
{
    static std::vector<std::pair<const CServiceBasic*, unsigned int>> bits;
    return bits;
}

constexpr int MONITOR_ROUND_MS = 5000;

} // namespace

CServiceAccount::CServiceAccount() : m_hooks(DefaultServiceAccountHooks())
{
    m_store.SetChangeListener([this] { WakeRestingMonitor(); });
}

CServiceAccount::~CServiceAccount()
{
    // Handlers may still run in this service: stop it before the members go.
    Stop();
    ListenToSettings(false);
}

// ---- Service bits ---------------------------------------------------------------------------

void CServiceAccount::RegisterServiceBit(const CServiceBasic* service, unsigned int bit)
{
    std::lock_guard<std::mutex> guard(g_ServiceBitsLock);
    for (auto& entry : ServiceBits()) {
        if (entry.first == service) {
            entry.second = bit;
            return;
        }
    }
    ServiceBits().emplace_back(service, bit);
}

void CServiceAccount::UnregisterServiceBit(const CServiceBasic* service)
{
    std::lock_guard<std::mutex> guard(g_ServiceBitsLock);
    auto& bits = ServiceBits();
    bits.erase(std::remove_if(bits.begin(), bits.end(),
                              [service](const auto& entry) { return entry.first == service; }),
               bits.end());
}

unsigned int CServiceAccount::GetRequestedServiceBit(const ConnectionSlot* slot)
{
    if (slot == nullptr || slot->Service == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_ServiceBitsLock);
    for (const auto& entry : ServiceBits())
        if (entry.first == slot->Service)
            return entry.second;
    return 0;
}

// ---- Store ----------------------------------------------------------------------------------

int CServiceAccount::ReloadAccounts() { return m_store.Load(); }

void CServiceAccount::GetAccounts(std::vector<AccountRecord>& accounts)
{
    m_store.GetAccounts(accounts);
}

void CServiceAccount::SetAccounts(std::vector<AccountRecord> accounts)
{
    m_store.SetAccounts(std::move(accounts));
}

void CServiceAccount::GetWebFilters(std::vector<WebFilterRecord>& filters)
{
    m_store.GetWebFilters(filters);
}

void CServiceAccount::GetTimeSchedules(std::vector<TimeScheduleRecord>& schedules)
{
    m_store.GetTimeSchedules(schedules);
}

void CServiceAccount::SaveAccounts()
{
    m_store.Save();
    if (m_hooks.NotifyAccountsChanged)
        m_hooks.NotifyAccountsChanged();
}

// ---- Online list ----------------------------------------------------------------------------

int CServiceAccount::AddOnlineUser(const char* user, const char* password,
                                   const ConnectionSlot* slot, std::uint32_t localAddress,
                                   int windowsVerified)
{
    return EnterOnlineUser(user, password, slot, localAddress, windowsVerified, nullptr);
}

int CServiceAccount::EnterOnlineUser(const char* user, const char* password,
                                     const ConnectionSlot* slot, std::uint32_t localAddress,
                                     int windowsVerified, const MonitorInputs* judgedWith)
{
    const std::string userName = user ? user : "";
    bool accountDials = false;
    bool unsettledAdded = false;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        const OnlineUser* entry = FindOnlineUserLocked(slot);
        if (entry == nullptr) {
            OnlineUser added;
            added.UserName = CutToUtf16Units(userName, ONLINE_USER_NAME_MAX);
            added.Password = CutToUtf16Units(password ? password : "", ONLINE_USER_PASSWORD_MAX);
            added.Slot = *slot;
            added.LocalAddress = localAddress;
            added.WindowsVerified = windowsVerified;
            auto account = std::make_shared<ConnectionAccount>();
            account->UserName = added.UserName;
            account->Meter = m_store.MeterForLocked(added.UserName);
            added.Account = std::move(account);
            added.Id = m_nextOnlineId++;
            // Judged with what the monitor's last round saw: its next round would only repeat
            // this decision. Any later change makes that round judge everyone again.
            added.Settled = judgedWith != nullptr && *judgedWith == m_monitorInputs;
            unsettledAdded = !added.Settled;
            entry = &m_onlineUsers.Add(std::move(added));
        }
        // The connection is counted against the account of its peer's entry from now on.
        m_connectionAccounts.Attach(*slot, entry->Account);
        if (EqualsNoCase(userName, ONLINE_USER_UNKNOWN)) {
            accountDials = true;
        } else {
            const int index = m_store.IndexLocked().FirstNamed(userName);
            accountDials =
                index >= 0 && (m_store.m_accounts[static_cast<std::size_t>(index)].ServiceMask &
                               SERVICE_DIAL) != 0;
        }
    }
    if (unsettledAdded)
        WakeRestingMonitor();
    // The dial blocks only this connection, and never under the store lock.
    if (accountDials)
        DialOnDemand(userName);
    return AUTHORIZE_OK;
}

void CServiceAccount::DialOnDemand(const std::string& /*user*/)
{
    const auto settings = g_Settings.Snapshot();
    if (!settings->DialEnabled || !settings->DialAutoDial)
        return;
    if (!m_hooks.IsDialConnected || !m_hooks.Dial || m_hooks.IsDialConnected())
        return;
    if (settings->DialEntrySelected.empty() || settings->DialUserName.empty() ||
        settings->DialPassword.empty())
        return;
    // The result does not matter: the connection goes on either way.
    m_hooks.Dial(settings->DialEntrySelected, settings->DialUserName, settings->DialPassword);
}

void CServiceAccount::RemoveOnlineUser(const ConnectionSlot* slot)
{
    if (slot == nullptr)
        return;
    m_connectionAccounts.Detach(*slot);
    std::lock_guard<std::mutex> guard(m_store.Lock());
    m_onlineUsers.Remove(*slot);
}

const OnlineUser* CServiceAccount::FindOnlineUserLocked(const ConnectionSlot* slot) const
{
    return slot == nullptr ? nullptr : m_onlineUsers.Find(*slot);
}

int CServiceAccount::GetAccountIndexLocked(const ConnectionSlot* slot) const
{
    const OnlineUser* it = FindOnlineUserLocked(slot);
    if (it == nullptr)
        return -1;
    return m_store.IndexLocked().FirstNamed(it->UserName);
}

int CServiceAccount::GetAccountIndex(const ConnectionSlot* slot)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    return GetAccountIndexLocked(slot);
}

int CServiceAccount::GetAccountOutgoingIP(const ConnectionSlot* slot, std::string& outgoing)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    const int index = GetAccountIndexLocked(slot);
    if (index >= 0)
        outgoing = m_store.AccountsLocked()[static_cast<std::size_t>(index)].OutgoingIP.str();
    return index;
}

int CServiceAccount::IsPasswordRequired(const ConnectionSlot* slot)
{
    // Asked by every request: the answer stays with the connection's account until the store
    // changes, and the store's lock, which every connection shares, is left alone.
    const std::shared_ptr<const ConnectionAccount> account =
        slot != nullptr ? m_connectionAccounts.Find(*slot) : nullptr;
    int answer = 1;
    if (account && CStoreAnswer::Read(account->PasswordAnswer.load(std::memory_order_acquire),
                                      m_store.ChangeCount(), answer))
        return answer;
    std::uint64_t changes = 0;
    bool keep = false;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        changes = m_store.ChangeCount();
        const OnlineUser* it = FindOnlineUserLocked(slot);
        if (it == nullptr) {
            return 1; // not known to the online list: nothing to keep
        }
        // Kept only with the account of the very entry that answered.
        keep = account && it->Account == account;
        if (EqualsNoCase(it->UserName, ONLINE_USER_UNKNOWN)) {
            answer = 0;
        } else {
            const int index = m_store.IndexLocked().FirstNamed(it->UserName);
            answer = index < 0
                         ? 1
                         : m_store.m_accounts[static_cast<std::size_t>(index)].EnableUserPassword;
        }
    }
    if (keep)
        account->PasswordAnswer.store(CStoreAnswer::Make(changes, answer),
                                      std::memory_order_release);
    return answer;
}

std::string CServiceAccount::GetAccountName(const ConnectionSlot* slot)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    const int index = GetAccountIndexLocked(slot);
    return index < 0 ? std::string() : m_store.m_accounts[index].UserName.str();
}

// ---- Monitor --------------------------------------------------------------------------------

namespace {

// Reaches a listed connection only through the pool, by slot index and generation: once the
// connection has ended, nothing is read from or written to its old socket number.
class PooledConnectionTarget : public IAuthorizeTarget {
public:
    PooledConnectionTarget(const ServiceAccountHooks& hooks, const OnlineUser& entry)
        : m_hooks(hooks), m_entry(entry)
    {
    }
    bool IsActive() override { return m_hooks.IsSlotAlive && m_hooks.IsSlotAlive(m_entry.Slot); }
    std::uint32_t LocalAddress() override { return m_entry.LocalAddress; }
    void SendRefusal(const std::string& page, std::size_t /*discardUpTo*/,
                     bool /*halfClose*/) override
    {
        // Nothing is discarded: the bytes belong to the connection's own handler, which is
        // reading them. The monitor cuts the connection right after this page.
        if (m_hooks.SendToSlot)
            m_hooks.SendToSlot(m_entry.Slot, page);
    }

private:
    const ServiceAccountHooks& m_hooks;
    const OnlineUser& m_entry;
};

} // namespace

void CServiceAccount::RecheckOnlineUsers() { RecheckRound(false); }

void CServiceAccount::RecheckRound(bool endsAtStop)
{
    std::lock_guard<std::mutex> round(m_monitorRoundLock);
    MonitorInputs inputs;
    inputs.Settings = g_Settings.Snapshot();
    inputs.StoreChanges = m_store.ChangeCount();
    const bool everyone = m_store.m_recheckOnline.exchange(0) != 0;
    std::vector<OnlineUser> due;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        inputs.LoginFailureChanges = m_loginFailureChanges;
        const bool changed = everyone || inputs.Settings != m_monitorInputs.Settings ||
                             inputs.StoreChanges != m_monitorInputs.StoreChanges ||
                             inputs.LoginFailureChanges != m_monitorInputs.LoginFailureChanges;
        if (changed)
            m_onlineUsers.UnsettleAll();
        if (m_onlineUsers.UnsettledCount() != 0)
            for (const OnlineUser& entry : m_onlineUsers)
                if (!entry.Settled)
                    due.push_back(entry);
        // A change during this round moves the counts past the ones noted here: the next
        // round checks everyone again.
        m_monitorInputs = inputs;
    }

    std::unordered_set<std::uint64_t> settled;
    for (const OnlineUser& entry : due) {
        // A stop ends the monitor's round too, so that Stop's bounded wait for it suffices even
        // when thousands of connections are due.
        if (endsAtStop && !IsRunning())
            return;
        PooledConnectionTarget target(m_hooks, entry);
        bool changesWithoutEdit = false;
        // A re-check may wait up to 30 s in the connection-limit wait; the other entries wait.
        const int result =
            DecideTarget(target, entry.UserName.c_str(), entry.Password.c_str(), entry.Slot, 1, 1,
                         entry.WindowsVerified, changesWithoutEdit);
        if (result == AUTHORIZE_DENIED && m_hooks.KillSlot)
            m_hooks.KillSlot(entry.Slot);
        else if (result == AUTHORIZE_OK && !changesWithoutEdit)
            settled.insert(entry.Id);
    }
    if (settled.empty())
        return;
    std::lock_guard<std::mutex> guard(m_store.Lock());
    if (m_store.ChangeCount() != inputs.StoreChanges)
        return; // judged on accounts that have changed since
    for (OnlineUser& entry : m_onlineUsers)
        if (settled.count(entry.Id) != 0)
            m_onlineUsers.MarkSettled(entry);
}

void CServiceAccount::RequestRecheck()
{
    m_store.m_recheckOnline = 1;
    m_monitorResting.store(false);
    m_recheckSignal.Signal();
}

bool CServiceAccount::MonitorMayRest()
{
    ListenToSettings(true);
    // Announced before the look, by an exchange as WakeRestingMonitor's: whichever of the two
    // comes second sees what the other did, so a change made after the look finds the mark
    // and wakes the monitor, and one made before it is seen here.
    m_monitorResting.exchange(true);
    MonitorInputs now;
    now.Settings = g_Settings.Snapshot();
    now.StoreChanges = m_store.ChangeCount();
    bool work = false;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        now.LoginFailureChanges = m_loginFailureChanges;
        work = m_onlineUsers.UnsettledCount() != 0 || !(now == m_monitorInputs) ||
               m_store.m_recheckOnline.load() != 0;
    }
    if (work)
        m_monitorResting.store(false);
    return !work;
}

void CServiceAccount::WakeRestingMonitor()
{
    if (m_monitorResting.exchange(false))
        m_recheckSignal.Signal();
}

void CServiceAccount::ListenToSettings(bool on)
{
    if (m_listensToSettings == on)
        return;
    if (on)
        g_Settings.AddPublishListener(this, [this] { WakeRestingMonitor(); });
    else
        g_Settings.RemovePublishListener(this);
    m_listensToSettings = on;
}

void CServiceAccount::CountLoginFailureChange()
{
    ++m_loginFailureChanges;
    WakeRestingMonitor();
}

int CServiceAccount::HandleConnection(ConnectionSlot* /*slot*/)
{
    bool resting = false;
    while (Running) {
        const int wait = resting ? -1 : MONITOR_ROUND_MS;
        if (m_hooks.MonitorWait) {
            m_hooks.MonitorWait(wait);
        } else {
            SocketWaitEntry recheck;
            recheck.Handle = m_recheckSignal.Handle();
            recheck.WantRead = true;
            WaitSockets(&recheck, 1, wait);
        }
        if (!Running)
            break;
        m_recheckSignal.Reset();
        if (resting) {
            // Woken for work: the round follows at the usual distance, unless a re-check of
            // everyone was asked for.
            m_monitorResting.store(false);
            resting = false;
            if (m_store.m_recheckOnline.load() == 0)
                continue;
        }
        RecheckRound(true);
        resting = MonitorMayRest();
    }
    m_monitorResting.store(false);
    ListenToSettings(false);
    return 1;
}

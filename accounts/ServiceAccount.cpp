#include "accounts/ServiceAccount.h"

#include <algorithm>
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

constexpr int MONITOR_CHECK_EVERY = 5;   // ticks of one second
constexpr int MONITOR_COUNTER_RESET = 60;

} // namespace

CServiceAccount::CServiceAccount() : m_hooks(DefaultServiceAccountHooks()) {}

CServiceAccount::~CServiceAccount()
{
    // Handlers may still run in this service: stop it before the members go.
    Stop();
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
    const std::string userName = user ? user : "";
    bool accountDials = false;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        auto& online = m_onlineUsers;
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
            online.push_back(std::move(added));
            entry = &online.back();
        }
        // The connection is counted against the account of its peer's entry from now on.
        m_connectionAccounts.Attach(*slot, entry->Account);
        if (EqualsNoCase(userName, ONLINE_USER_UNKNOWN)) {
            accountDials = true;
        } else {
            for (const AccountRecord& account : m_store.m_accounts) {
                if (EqualsNoCase(account.UserName.str(), userName)) {
                    accountDials = (account.ServiceMask & SERVICE_DIAL) != 0;
                    break;
                }
            }
        }
    }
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
    auto& online = m_onlineUsers;
    auto it = std::find_if(online.begin(), online.end(),
                           [slot](const OnlineUser& e) { return SamePeer(e.Slot, *slot); });
    if (it != online.end())
        online.erase(it);
}

const OnlineUser* CServiceAccount::FindOnlineUserLocked(const ConnectionSlot* slot) const
{
    if (slot == nullptr)
        return nullptr;
    for (const OnlineUser& entry : m_onlineUsers)
        if (SamePeer(entry.Slot, *slot))
            return &entry;
    return nullptr;
}

int CServiceAccount::GetAccountIndexLocked(const ConnectionSlot* slot) const
{
    const OnlineUser* it = FindOnlineUserLocked(slot);
    if (it == nullptr)
        return -1;
    const auto& accounts = m_store.m_accounts;
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (EqualsNoCase(accounts[i].UserName.str(), it->UserName))
            return static_cast<int>(i);
    return -1;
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
    std::lock_guard<std::mutex> guard(m_store.Lock());
    const OnlineUser* it = FindOnlineUserLocked(slot);
    if (it == nullptr)
        return 1;
    if (EqualsNoCase(it->UserName, ONLINE_USER_UNKNOWN))
        return 0;
    for (const AccountRecord& account : m_store.m_accounts)
        if (EqualsNoCase(account.UserName.str(), it->UserName))
            return account.EnableUserPassword;
    return 1;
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
        : hooks_(hooks), entry_(entry)
    {
    }
    bool IsActive() override { return hooks_.IsSlotAlive && hooks_.IsSlotAlive(entry_.Slot); }
    std::uint32_t LocalAddress() override { return entry_.LocalAddress; }
    void SendRefusal(const std::string& page, std::size_t /*discardUpTo*/,
                     bool /*halfClose*/) override
    {
        // Nothing is discarded: the bytes belong to the connection's own handler, which is
        // reading them. The monitor cuts the connection right after this page.
        if (hooks_.SendToSlot)
            hooks_.SendToSlot(entry_.Slot, page);
    }

private:
    const ServiceAccountHooks& hooks_;
    const OnlineUser& entry_;
};

} // namespace

void CServiceAccount::RecheckOnlineUsers()
{
    std::vector<OnlineUser> online;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        online = m_onlineUsers;
    }
    for (const OnlineUser& entry : online) {
        PooledConnectionTarget target(m_hooks, entry);
        // A re-check may wait up to 30 s in the connection-limit wait; the other entries wait.
        const int result = AuthorizeTarget(target, entry.UserName.c_str(), entry.Password.c_str(),
                                           entry.Slot, 1, 1, entry.WindowsVerified);
        if (result == AUTHORIZE_DENIED && m_hooks.KillSlot)
            m_hooks.KillSlot(entry.Slot);
    }
}

int CServiceAccount::HandleConnection(ConnectionSlot* /*slot*/)
{
    int tick = 0;
    while (Running) {
        m_hooks.Sleep(1000);
        ++tick;
        int recheck;
        {
            std::lock_guard<std::mutex> guard(m_store.Lock());
            recheck = m_store.m_recheckOnline;
        }
        if (tick % MONITOR_CHECK_EVERY != 0 && recheck == 0)
            continue;
        if (!Running)
            break;
        RecheckOnlineUsers();
        if (tick >= MONITOR_COUNTER_RESET || recheck != 0) {
            tick = 0;
            std::lock_guard<std::mutex> guard(m_store.Lock());
            m_store.m_recheckOnline = 0;
        }
    }
    return 1;
}

// Queries of the control channel and the web administration about online users and traffic,
// and the saves of the remaining-time and traffic files on request.
#include <algorithm>
#include <cstdio>

#include "accounts/LeftTimeFile.h"
#include "accounts/ServiceAccount.h"
#include "accounts/SlotPeer.h"
#include "accounts/TrafficFile.h"
#include "core/Clock.h"
#include "core/ControlProtocol.h"
#include "core/Settings.h"
#include "core/TextConvert.h"

int CServiceAccount::CountUserConnections(const std::string& user)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    return static_cast<int>(m_onlineUsers.CountNamed(user));
}

std::uint32_t CServiceAccount::GetUserAddress(const std::string& user)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    return m_onlineUsers.FirstAddressNamed(user);
}

// Counts addresses, not connections: three connections from one address count once here but three
// times in GetConnectionCount. A null user means all users.
int CServiceAccount::CountOnlineUsers(const char* user)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    return static_cast<int>(user == nullptr ? m_onlineUsers.DistinctAddresses()
                                            : m_onlineUsers.DistinctAddressesNamed(user));
}

void CServiceAccount::GetConnectionList(std::vector<std::uint32_t>& addresses,
                                        std::vector<std::uint32_t>& counts,
                                        std::vector<std::string>& names)
{
    // The three lists run in parallel, one position for each address. Online entries from A, B and
    // A give the addresses A, B and the counts 2, 1.
    addresses.clear();
    counts.clear();
    names.clear();
    std::lock_guard<std::mutex> guard(m_store.Lock());
    for (const OnlineUser& entry : m_onlineUsers) {
        const std::uint32_t address = PeerAddress(entry.Slot);
        auto it = std::find(addresses.begin(), addresses.end(), address);
        if (it != addresses.end()) {
            // The name stored for an address is that of its first entry; other users behind the
            // same address add to the count but are not named.
            ++counts[static_cast<std::size_t>(it - addresses.begin())];
            continue;
        }
        addresses.push_back(address);
        counts.push_back(1);
        names.push_back(entry.UserName);
    }
}

int CServiceAccount::GetConnectionCount()
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    return static_cast<int>(m_onlineUsers.size());
}

// Reports the traffic since the previous call and moves the snapshot, so the call changes state:
// two callers asking about the same account split the amount between them.
std::int32_t CServiceAccount::GetBandwidth(const std::string& user)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    m_store.SyncMetersLocked();
    // After a day change the counters restart below the snapshot: report no traffic rather
    // than a negative amount.
    const auto takeSinceLast = [](AccountRecord& account) {
        const std::int64_t total = account.ReceivedToday + account.SentToday;
        // With a snapshot of 5000 and a total of 8000 this gives 3000. If the counters then
        // restart and reach 200, the result is 0 and the snapshot becomes 200, so counting goes on
        // from there.
        const std::int64_t since = std::max<std::int64_t>(0, total - account.BandwidthSnapshot);
        account.BandwidthSnapshot = total;
        return since;
    };
    std::int64_t sum = 0;
    // An empty name sums all accounts and moves every snapshot; an unknown name gives 0.
    if (user.empty()) {
        for (AccountRecord& account : m_store.m_accounts)
            sum += takeSinceLast(account);
    } else if (const int index = m_store.IndexLocked().FirstNamed(user); index >= 0) {
        sum = takeSinceLast(m_store.m_accounts[static_cast<std::size_t>(index)]);
    }
    // Only the low 32 bits survive: a sum of 3000000000 is returned as -1294967296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}

int CServiceAccount::CheckAccountPassword(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    return FindPasswordAccount(m_store.m_accounts, user, password) >= 0 ? 1 : 0;
}

int FindPasswordAccount(const std::vector<AccountRecord>& accounts, std::string_view user,
                        std::string_view password)
{
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const AccountRecord& account = accounts[i];
        // Groups cannot log in by password. Names are compared without regard to case, the
        // password below exactly.
        if (account.IsGroup || !EqualsNoCase(account.UserName.str(), user))
            continue;
        // A wrong password does not end the search, so a later account of the same name can still
        // match. An account whose password is the system marker is passed over, even when the
        // marker itself is given as the password.
        if (account.Password.str() != SYSTEM_ACCOUNT_MARKER && account.Password.str() == password)
            return static_cast<int>(i);
    }
    return -1;
}

std::int64_t CServiceAccount::GetAccountTraffic(const std::string& user, int code)
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    m_store.SyncMetersLocked();
    if (const int index = m_store.IndexLocked().FirstNamed(user); index >= 0) {
        const AccountRecord& account = m_store.m_accounts[static_cast<std::size_t>(index)];
        // An unknown code gives 0 just as an unknown user does, so 0 does not tell whether the
        // account exists.
        switch (code) {
        case CTRL_GET_TRAFFIC_RECEIVED_KB: return account.ReceivedToday;
        case CTRL_GET_TRAFFIC_SENT_KB: return account.SentToday;
        case CTRL_GET_TRAFFIC_TOTAL_KB: return account.ReceivedToday + account.SentToday;
        default: return 0;
        }
    }
    return 0;
}

int CServiceAccount::WriteLeftTimeFile(const std::vector<AccountRecord>& accounts)
{
    // The leading :: picks the free function; without it the name would resolve to this
    // one-argument member and not compile.
    return ::WriteLeftTimeFile(m_store.LeftTimeFilePath(), accounts);
}

int CServiceAccount::WriteTrafficFile(const std::vector<AccountRecord>& accounts, std::time_t day)
{
    // The periodic save, SaveAllMeterFiles and SaveTrafficData all write through here, and this
    // lock keeps them from writing at the same time. It is separate from the store lock, which
    // those callers release first.
    std::lock_guard<std::mutex> guard(m_trafficFileLock);
    return ::WriteTrafficFile(TrafficFilePath(m_store.LogFolder(), day), accounts);
}

void CServiceAccount::SaveLeftTime()
{
    std::vector<AccountRecord> accounts;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        m_store.SyncMetersLocked();
        // Copied so that the file is written after the store lock is released.
        accounts = m_store.m_accounts;
    }
    WriteLeftTimeFile(accounts);
}

void CServiceAccount::SaveTrafficData(const std::string& /*unused*/)
{
    std::vector<AccountRecord> accounts;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        m_store.SyncMetersLocked();
        accounts = m_store.m_accounts;
        // Each line carries the counters of the first account of its name.
        const CAccountIndex& index = m_store.IndexLocked();
        for (AccountRecord& account : accounts) {
            // FirstNamed's result is used directly as a subscript, so the index must know every
            // name in m_accounts. If two accounts share a name and the first has received 700,
            // both lines say 700; only the copy is altered, not the store.
            const AccountRecord& first =
                m_store
                    .m_accounts[static_cast<std::size_t>(index.FirstNamed(account.UserName.str()))];
            account.ReceivedToday = first.ReceivedToday;
            account.SentToday = first.SentToday;
        }
    }
    // Dated by the current time, unlike the periodic save, which uses the day of the save before
    // it.
    WriteTrafficFile(accounts, GetClock().Now());
    // The lock was free during the write, so the accounts may have changed since the copy; the
    // reload works on the current ones. Loading before syncing is the same order as at a day
    // change in SaveDueMeterFiles.
    std::lock_guard<std::mutex> guard(m_store.Lock());
    m_store.LoadQuotaUsage();
    m_store.SyncMetersLocked();
}

int CServiceAccount::UnusedHook1(const std::string& /*text*/) { return 0; }
int CServiceAccount::UnusedHook2(const std::string& /*text*/) { return 0; }

int CServiceAccount::CountDistinctUsers()
{
    std::lock_guard<std::mutex> guard(m_store.Lock());
    return static_cast<int>(m_onlineUsers.DistinctNames());
}

// Rounds up, so any traffic shows as at least 1: 0 gives 0, 1 and 1024 give 1, 1025 gives 2.
std::int64_t TrafficKilobytes(std::int64_t bytes) { return (bytes + 1023) / 1024; }

std::string FormatConnectionListLine(std::uint32_t addressNet, std::uint32_t count,
                                     const std::string& name)
{
    // The four address bytes as they lie in memory, read as a little-endian number.
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNet);
    // Built byte by byte, so the result does not depend on the byte order of the machine.
    const std::uint32_t value = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                                (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
    // Printed as signed numbers: the address bytes 1, 2, 3, 200 make 3355640321, which appears as
    // -939326975. A last byte of 128 or more therefore gives a negative number.
    return std::to_string(static_cast<std::int32_t>(value)) + " " +
           std::to_string(static_cast<std::int32_t>(count)) + " " + name + "\r\n";
}

/*
 * Checks the configured local addresses against the host's current IPv4 list and replaces the
 * stale ones. The short overload supplies the real list and the engine messages; the long one does
 * the work with whatever list and notices it is given. Settings are changed inside
 * g_Settings.Modify, accounts in a local vector that is handed back. Each side is saved only if it
 * changed, and its notice follows the save.
 */
#include "shell/BindAddressCheck.h"

#include <algorithm>
#include <string>

#include "accounts/ServiceAccount.h"
#include "core/ControlProtocol.h"
#include "core/OutgoingAddress.h"
#include "core/ServiceControlClient.h"
#include "core/Settings.h"
#include "platform/HostAddresses.h"

namespace {

constexpr const char* NO_ADDRESS = "0.0.0.0";
constexpr std::size_t MAX_HOST_ADDRESSES = 255;

bool IsHostAddress(const std::string& address, const std::vector<std::string>& host)
{
    return std::find(host.begin(), host.end(), address) != host.end();
}

// The replacement of a configured address, or the address itself when it may stay.
std::string Repaired(const std::string& address, const std::vector<std::string>& host,
                     const std::vector<std::uint32_t>& own)
{
    if (address == NO_ADDRESS || IsHostAddress(address, host))
        return address;
    const std::string found = FindHostAddress(address, own);
    return found.empty() ? std::string(NO_ADDRESS) : found;
}

} // namespace

int CheckBindAddresses(int notify)
{
    BindAddressNotices engine;
    // Sends only the message; the engine reads the saved data itself, so this has to run after the
    // save.
    engine.AccountsChanged = [] {
        g_ServiceControlClient.SendCommand(0, CTRL_ACCOUNTS_CHANGED, 0, 0);
    };
    engine.SettingsChanged = [] {
        g_ServiceControlClient.SendCommand(0, CTRL_RELOAD_SETTINGS, 0, 0);
    };
    return CheckBindAddresses(notify, platform::ListHostIPv4Addresses(), engine);
}

int CheckBindAddresses(int notify, const std::vector<std::uint32_t>& hostAddresses,
                       const BindAddressNotices& notices)
{
    // Takes at most the first 255 addresses. The minimum keeps the end iterator inside a shorter
    // list, and an empty list gives an empty copy.
    std::vector<std::uint32_t> own(
        hostAddresses.begin(),
        hostAddresses.begin() +
            static_cast<std::ptrdiff_t>(std::min(hostAddresses.size(), MAX_HOST_ADDRESSES)));
    // The same addresses as text, since the configured ones are strings and are compared as such.
    std::vector<std::string> host;
    host.reserve(own.size());
    for (std::uint32_t address : own)
        host.push_back(platform::FormatIPv4(address));

    bool settingsChanged = false;
    const auto before = g_Settings.Snapshot();
    g_Settings.Modify([&](SettingsData& data) {
        for (std::string* outgoing :
             {&data.OutgoingIPHTTP, &data.OutgoingIPSOCKS, &data.OutgoingIPFTP,
              &data.OutgoingIPTelnet, &data.OutgoingIPNews}) {
            const std::string repaired = Repaired(*outgoing, host, own);
            if (repaired != *outgoing) {
                *outgoing = repaired;
                settingsChanged = true;
            }
        }
        // Returns from the lambda only; the outgoing addresses above are already repaired, and the
        // accounts below are still checked.
        if (data.AutoDetect)
            return;
        // Only text with a semicolon is examined, and only the part before the first one.
        const std::size_t semicolon = data.LocalIP.find(';');
        if (semicolon == std::string::npos)
            return;
        const std::string first = data.LocalIP.substr(0, semicolon);
        if (IsHostAddress(first, host))
            return;
        const std::string found = FindHostAddress(first, own);
        if (found.size() > 6) {
            // Replaces the whole text, so entries after the first semicolon are dropped.
            data.LocalIP = found + ";";
            settingsChanged = true;
        }
    });
    // The snapshot still serves here because the lambda above never changes AutoDetect. Detection
    // does not set settingsChanged, so by itself it leads to no save here and no notice.
    if (before->AutoDetect)
        g_Settings.DetectLocalAddresses(1);

    bool accountsChanged = false;
    // Reloading first bases the repair on the stored accounts, as SetAccounts later puts the whole
    // list back.
    g_ServiceAccount.ReloadAccounts();
    std::vector<AccountRecord> accounts;
    g_ServiceAccount.GetAccounts(accounts);
    for (AccountRecord& account : accounts) {
        const std::string repaired = Repaired(account.OutgoingIP.str(), host, own);
        if (repaired != account.OutgoingIP.str()) {
            account.OutgoingIP = repaired;
            accountsChanged = true;
        }
    }
    if (accountsChanged) {
        g_ServiceAccount.SetAccounts(std::move(accounts));
        g_ServiceAccount.SaveAccounts();
        // A notice left empty is skipped, because calling an empty std::function throws.
        if (notify && notices.AccountsChanged)
            notices.AccountsChanged();
    }
    if (settingsChanged) {
        g_Settings.Save();
        if (notify && notices.SettingsChanged)
            notices.SettingsChanged();
    }
    return settingsChanged || accountsChanged ? 1 : 0;
}

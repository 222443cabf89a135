/*
 * Chooses the local address for an outgoing connection and opens that connection to a host the
 * client named. ConnectClientTarget works from one settings snapshot, so the proxy and the address
 * come from the same configuration. It then checks the destination, in a way that depends on
 * whether an upstream proxy is enabled, and hands everything to the service.
 */
#include "relay/ClientTarget.h"

#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/Settings.h"
#include "platform/NetAddress.h"

OutgoingLocalAddress ChooseOutgoingLocalAddress(const SettingsData& settings,
                                                const std::string& configured, ConnectionSlot* slot,
                                                SOCKET client)
{
    OutgoingLocalAddress choice;
    choice.Usable = configured.empty() || ParseIPv4(configured, choice.AddressNet);
    if (configured == "0.0.0.0") {
        std::string outgoing;
        const int index = g_ServiceAccount.GetAccountOutgoingIP(slot, outgoing);
        if (index >= 0) {
            choice.AccountIndex = index;
            choice.AddressNet = 0;
            choice.Usable = outgoing.empty() || ParseIPv4(outgoing, choice.AddressNet);
        }
    }
    // Replaces the address only: an AccountIndex found above is kept and still reaches
    // ConnectOutgoing.
    if (settings.RunAsInternetProxyServer) {
        SocketAddressV4 local;
        SocketGetLocalAddress(client, local);
        choice.AddressNet = local.Address;
        choice.Usable = true;
    }
    return choice;
}

int ConnectClientTarget(CServiceBasic& service, int outgoingKind, int proxyKind,
                        std::string SettingsData::*configured, ConnectionSlot* slot, SOCKET client,
                        SOCKET remote, const std::string& host, int port, ConnectTuning tuning)
{
    const auto settings = g_Settings.Snapshot();
    CascadingProxyInfo proxy;
    CSettings::GetCascadingProxy(*settings, proxyKind, proxy);
    const OutgoingLocalAddress local = ChooseOutgoingLocalAddress(
        *settings, configured ? (*settings).*configured : std::string(), slot, client);
    std::string destination = host;
    // Without an upstream this host resolves the name and passes on the resulting address as text.
    // With one, the name is checked as written and handed over unresolved.
    if (!proxy.Enabled) {
        // Resolved once: the address checked is the address connected to.
        std::uint32_t address = 0;
        if (ResolveClientDestination(host, port, address) != DESTINATION_RESOLVED)
            return 0;
        destination = platform::FormatIPv4(address);
    } else if (IsForbiddenClientDestination(host, port)) {
        return 0;
    }
    // An address text that could not be parsed does not stop the connection; it leaves from any
    // address.
    return service.ConnectOutgoing(outgoingKind, remote, destination, port, &proxy,
                                   local.Usable ? local.AddressNet : 0, local.AccountIndex, tuning);
}

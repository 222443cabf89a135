#include "shell/EngineWiring.h"

#include "accounts/AccountOutgoingAddresses.h"
#include "accounts/AccountTrafficMeter.h"
#include "accounts/ServiceAccount.h"
#include "webproxy/UpstreamNtlmTunnel.h"

void WireEngineInterfaces()
{
    // Never destroyed: detached workers may still count a block while the process exits.
    static auto* const meter = new CAccountTrafficMeter(g_ServiceAccount);
    static auto* const addresses = new CAccountOutgoingAddresses(g_ServiceAccount);
    static auto* const ntlm = new CUpstreamNtlmTunnel;
    SetTrafficMeter(meter);
    SetAccountAddressStore(addresses);
    SetUpstreamNtlmTunnel(ntlm);
}

// SOCKS5 BIND: the proxy accepts one incoming connection for the client, from the peer that the
// request names (address and port), and relays it.
#include "relay/ServiceSocks5.h"

#include <string>

#include "accounts/ServiceAccount.h"
#include "core/RelayLoop.h"
#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"
#include "relay/Socks5Session.h"
#include "relay/SocksMessages.h"

int CServiceSocks5::WaitForBindPeer(ConnectionSlot* slot, SOCKET listener, SOCKET client,
                                    SOCKET& accepted, SocketAddressV4& peer)
{
    accepted = INVALID_SOCKET;
    CRelayLoop loop(*this, slot, {listener, client});
    loop.Run([&] {
        if (!loop.Readable(0))
            return false; // the client spoke or left: the BIND is over
        AcceptFailure failure = AcceptFailure::None;
        accepted = SocketAccept(listener, peer, failure);
        // A caller that went away at once: keep waiting for the real one.
        return accepted == INVALID_SOCKET && failure == AcceptFailure::Transient;
    });
    return accepted != INVALID_SOCKET ? 1 : 0;
}

void CServiceSocks5::Socks5Bind(Socks5Session& session)
{
    SocksTarget expected;
    if (!ParseSocks5Target(session.Request.data(), session.Request.size(), expected) ||
        (expected.IsName && !ResolveIPv4(expected.Host, expected.AddressNet))) {
        SendSocks5Failure(session);
        return;
    }
    g_ServiceAccount.WriteAccessLog(session.Slot,
                                    "BIND " + platform::FormatIPv4(expected.AddressNet) + ":" +
                                        std::to_string(expected.HostPort()),
                                    200, 0, "SOCKS5", "", "");
    session.Remote.Reset(SocketCreateTcp());
    if (!session.Remote) {
        SendSocks5Failure(session);
        return;
    }
    const SocksLocalAddress local = ChooseSocksLocalAddress(session.Slot, session.Client);
    SocketAddressV4 listening;
    if (!local.Usable || SocketBind(session.Remote.Get(), local.AddressNet, 0) != 0 ||
        SocketListen(session.Remote.Get(), 5) != 0 ||
        !SocketGetLocalAddress(session.Remote.Get(), listening))
        return;
    const Socks5Reply first =
        BuildSocks5Reply(SOCKS5_REP_SUCCEEDED, local.AddressNet, listening.Port);
    if (!SendBytes(session.Client, first.data(), static_cast<int>(first.size())))
        return;

    UniqueDescriptor accepted;
    SocketAddressV4 peer;
    // Bytes that came behind the request are the client speaking: that ends the BIND.
    for (;;) {
        SOCKET taken = INVALID_SOCKET;
        if (session.Input.Available() != 0 ||
            !WaitForBindPeer(session.Slot, session.Remote.Get(), session.Client, taken, peer))
            return;
        accepted.Reset(taken);
        if (peer.Address == expected.AddressNet && peer.Port == expected.PortNet)
            break;
        accepted.Reset(); // not the peer the client expects: wait on
    }
    const Socks5Reply second = BuildSocks5Reply(SOCKS5_REP_SUCCEEDED, peer.Address, peer.Port);
    if (SendBytes(session.Client, second.data(), static_cast<int>(second.size())))
        RelayClient(session, accepted.Get());
}

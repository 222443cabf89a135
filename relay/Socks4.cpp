// SOCKS4 and SOCKS4a: CONNECT and BIND for clients admitted by their address (SOCKS4 carries
// no password; the USERID is read and not used).
#include "relay/ServiceSocks5.h"

#include <array>
#include <string>

#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"
#include "relay/Socks5Session.h"
#include "relay/SocksMessages.h"

namespace {

// The request after VN: CD, DSTPORT, DSTIP.
struct Socks4Request {
    unsigned char Command = 0;
    std::uint16_t PortNet = 0;
    std::uint32_t AddressNet = 0;

    int HostPort() const
    {
        const auto* b = reinterpret_cast<const unsigned char*>(&PortNet);
        return b[0] << 8 | b[1];
    }
};

// Reads a zero-terminated field one byte at a time (never past its end, so nothing of the
// relayed stream is taken). 1 with the text, 0 on a failed read or a field over maxLength.
int ReadZeroTerminated(CServiceSocks5& service, ConnectionSlot* slot, std::string& text,
                       int maxLength, bool firstByteRead, unsigned char firstByte)
{
    text.clear();
    unsigned char byte = firstByte;
    if (!firstByteRead && !service.ReceiveExact(slot->Socket, &byte, 1))
        return 0;
    while (byte != 0) {
        if (static_cast<int>(text.size()) >= maxLength || !slot->IsActive() || !service.IsRunning())
            return 0;
        text.push_back(static_cast<char>(byte));
        if (!service.ReceiveExact(slot->Socket, &byte, 1))
            return 0;
    }
    return 1;
}

int SendSocks4Reply(CServiceSocks5& service, SOCKET client, unsigned char cd, std::uint16_t portNet,
                    std::uint32_t addressNet)
{
    const Socks4Reply reply = BuildSocks4Reply(cd, portNet, addressNet);
    return service.SendBytes(client, reply.data(), static_cast<int>(reply.size()));
}

} // namespace

int CServiceSocks5::HandleSocks4(Socks5Session& session, int admission)
{
    const auto settings = g_Settings.Snapshot();
    if (!settings->StartSocks || !settings->StartSocks4 || admission != AUTHORIZE_OK)
        return 0;
    ConnectionSlot* slot = session.Slot;
    const SOCKET client = session.Client;
    session.Input.Take(1); // VN
    // CD, DSTPORT, DSTIP and the first USERID byte.
    std::array<unsigned char, 8> head{};
    if (!TakeClientBytes(session, head.data(), static_cast<int>(head.size())))
        return 0;
    Socks4Request request;
    request.Command = head[0];
    request.PortNet = ReadPortNet(head.data() + 1);
    request.AddressNet = ReadAddressNet(head.data() + 3);
    std::string userId;
    if (!ReadZeroTerminated(*this, slot, userId, SOCKS4_MAX_USERID, true, head[7]))
        return 0;
    if (request.Command != SOCKS_CMD_CONNECT && request.Command != SOCKS_CMD_BIND)
        return 0;

    // SOCKS4a: the host name follows the USERID.
    std::string host = platform::FormatIPv4(request.AddressNet);
    const bool named = IsSocks4aAddress(request.AddressNet);
    if (named && !ReadZeroTerminated(*this, slot, host, SOCKS4A_MAX_HOST, false, 0))
        return 0;
    CFirstRequestDeadline::Met();

    if (request.Command == SOCKS_CMD_BIND) {
        // The peer allowed to connect is the one DSTIP (or the SOCKS4a name) names.
        std::uint32_t expected = request.AddressNet;
        if (named && !ResolveIPv4(host, expected)) {
            SendSocks4Reply(*this, client, SOCKS4_REJECTED, request.PortNet, request.AddressNet);
            return 0;
        }
        g_ServiceAccount.WriteAccessLog(slot,
                                        "BIND " + platform::FormatIPv4(expected) + ":" +
                                            std::to_string(request.HostPort()),
                                        200, 0, "SOCKS4", "", "");
        UniqueDescriptor listener(SocketCreateTcp());
        if (!listener) {
            SendSocks4Reply(*this, client, SOCKS4_REJECTED, request.PortNet, request.AddressNet);
            return 0;
        }
        const SocksLocalAddress local = ChooseSocksLocalAddress(slot, client);
        SocketAddressV4 listening;
        if (!local.Usable || SocketBind(listener.Get(), local.AddressNet, 0) != 0 ||
            SocketListen(listener.Get(), 5) != 0 ||
            !SocketGetLocalAddress(listener.Get(), listening))
            return 0;
        if (!SendSocks4Reply(*this, client, SOCKS4_GRANTED, listening.Port, 0))
            return 0;
        UniqueDescriptor accepted;
        SocketAddressV4 peer;
        SOCKET acceptedSocket = INVALID_SOCKET;
        if (!WaitForBindPeer(slot, listener.Get(), client, acceptedSocket, peer))
            return 0;
        accepted.Reset(acceptedSocket);
        if (peer.Address != expected) {
            SendSocks4Reply(*this, client, SOCKS4_REJECTED, peer.Port, peer.Address);
            return 0;
        }
        if (SendSocks4Reply(*this, client, SOCKS4_GRANTED, peer.Port, peer.Address))
            RelayClient(session, accepted.Get());
        return 0;
    }

    // CONNECT
    UniqueDescriptor remote(SocketCreateTcp());
    if (!remote) {
        SendSocks4Reply(*this, client, SOCKS4_REJECTED, request.PortNet, request.AddressNet);
        return 0;
    }
    const std::string hostText = BytesToText(host);
    auto writeLog = [&](int status) {
        g_ServiceAccount.WriteAccessLog(
            slot, "CONNECT " + hostText + ":" + std::to_string(request.HostPort()), status, 0,
            "SOCKS4", "", "");
    };
    std::string unused;
    if (g_ServiceAccount.FilterSite(slot, hostText, request.HostPort(), "", unused))
        return 0;
    if (!ConnectTarget(slot, client, remote.Get(), host, request.HostPort(),
                       ConnectTuning::AfterAnswer)) {
        writeLog(SOCKS_LOG_CONNECT_FAILED);
        SendSocks4Reply(*this, client, SOCKS4_CONNECT_FAILED, request.PortNet, request.AddressNet);
        return 0;
    }
    SocketAddressV4 bound;
    SocketGetLocalAddress(remote.Get(), bound);
    SendSocks4Reply(*this, client, SOCKS4_GRANTED, bound.Port, bound.Address);
    // Nagle off and logged once the client has its answer; the relay gives the keep-alive
    // probes if the tunnel lasts.
    SocketSetNoDelay(remote.Get());
    writeLog(200);
    RelayClient(session, remote.Get());
    return 0;
}

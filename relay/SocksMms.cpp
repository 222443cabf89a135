// MMS streaming on the SOCKS port (first byte 1): the command messages are relayed whole until
// the player asks for its data transport; that request is rewritten so that the server streams
// to this proxy (a UDP relay socket, or the proxy's own TCP connection), then raw bytes and
// datagrams flow to the player. Not metered.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/RelayLoop.h"
#include "platform/Datagram.h"
#include "platform/UniqueDescriptor.h"
#include "relay/MmsMessages.h"
#include "relay/ServiceSocks5.h"
#include "relay/Socks5Session.h"

namespace {

constexpr std::size_t StreamBlockBytes = 65536;
constexpr std::size_t PlayerBlockBytes = 4096;

class MmsRelay {
public:
    explicit MmsRelay(Socks5Session& session) : m_session(session), m_service(session.Service) {}
    MmsRelay(const MmsRelay&) = delete;
    MmsRelay& operator=(const MmsRelay&) = delete;

    void Run()
    {
        std::vector<unsigned char> first;
        if (!ReadFirstMessage(first)) {
            return;
        }
        std::string host;
        int port = MMS_DEFAULT_PORT;
        if (!ParseMmsHost(ReadMmsText(first, MMS_HOST_TEXT_OFFSET), host, port)) {
            return;
        }
        CFirstRequestDeadline::Met(); // the stream may last for hours
        g_ServiceAccount.WriteAccessLog(
            m_session.Slot, "CONNECT " + host + ":" + std::to_string(port), 200, 0, "MMS", "", "");
        m_session.Remote.Reset(SocketCreateTcp());
        if (!m_session.Remote.IsOpen() ||
            !m_service.ConnectTarget(m_session.Slot, m_session.Client, m_session.Remote.Get(), host,
                                     port)) {
            return;
        }
        if (!Send(m_session.Remote.Get(), first)) {
            return;
        }
        std::vector<unsigned char> transport;
        if (!RelayCommands(transport)) {
            return;
        }
        if (!RewriteTransport(transport)) {
            return;
        }
        RelayStream();
    }

private:
    bool Send(SOCKET to, const std::vector<unsigned char>& message)
    {
        return m_service.SendBytes(to, message.data(), static_cast<int>(message.size())) != 0;
    }

    // The header's bytes, then exactly the body that its length names. An empty, negative or
    // oversized length ends the connection: nothing is read past the message.
    bool ReadBody(SOCKET from, std::vector<unsigned char>& message)
    {
        const std::int32_t length = MmsBodyLength(message.data());
        if (length == 0) {
            return false;
        }
        message.resize(MMS_HEADER_SIZE + static_cast<std::size_t>(length));
        return m_service.ReceiveExact(from, message.data() + MMS_HEADER_SIZE, length) != 0;
    }

    bool ReadMessage(SOCKET from, std::vector<unsigned char>& message)
    {
        message.assign(MMS_HEADER_SIZE, 0);
        return m_service.ReceiveExact(from, message.data(), MMS_HEADER_SIZE) != 0 &&
               ReadBody(from, message);
    }

    bool ReadFirstMessage(std::vector<unsigned char>& message)
    {
        message.assign(MMS_HEADER_SIZE, 0);
        // The dispatcher's read-ahead holds byte 0 and perhaps a few more of the header.
        ClientReadAhead& input = m_session.Input;
        const int early = std::min(input.Available(), static_cast<int>(MMS_HEADER_SIZE));
        std::memcpy(message.data(), input.Data(), static_cast<std::size_t>(early));
        input.Take(early);
        return m_service.ReceiveExact(m_session.Client, message.data() + early,
                                      static_cast<int>(MMS_HEADER_SIZE) - early) != 0 &&
               ReadBody(m_session.Client, message);
    }

    // Whole messages both ways until the player's transport request, which is kept.
    bool RelayCommands(std::vector<unsigned char>& transport)
    {
        std::vector<unsigned char> message;
        bool asked = false;
        CRelayLoop loop(m_service, m_session.Slot, {m_session.Remote.Get(), m_session.Client});
        loop.Run([&] {
            if (loop.Readable(0)) {
                if (!ReadMessage(m_session.Remote.Get(), message) ||
                    !Send(m_session.Client, message)) {
                    return false;
                }
                if (message.size() >= 26 && message[24] == '/' && message[25] == 'j') {
                    m_marked = true;
                }
                return true;
            }
            if (!ReadMessage(m_session.Client, message)) {
                return false;
            }
            if (ReadMmsText(message, MMS_TRANSPORT_TEXT_OFFSET).rfind("\\\\", 0) == 0) {
                transport = std::move(message);
                asked = true;
                return false;
            }
            return Send(m_session.Remote.Get(), message);
        });
        return asked;
    }

    // false ends the connection. A word other than TCP and UDP swallows the request.
    bool RewriteTransport(std::vector<unsigned char>& message)
    {
        MmsTransport transport;
        if (!ParseMmsTransport(ReadMmsText(message, MMS_TRANSPORT_TEXT_OFFSET), transport)) {
            return false;
        }
        SocketAddressV4 serverSide;
        if (!SocketGetLocalAddress(m_session.Remote.Get(), serverSide)) {
            return false;
        }
        std::string upper = transport.Word;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        std::string word = transport.Word;
        int port = 0;
        if (upper == "UDP" || (upper == "TCP" && m_marked)) {
            if (upper == "TCP") {
                word = "UDP";
            }
            m_relay.Reset(SocketCreateUdp());
            SocketAddressV4 relay;
            if (!m_relay || SocketBind(m_relay.Get(), 0, 0) != 0 ||
                !SocketGetLocalAddress(m_relay.Get(), relay)) {
                return false;
            }
            port = relay.HostPort();
        } else if (upper == "TCP") {
            port = serverSide.HostPort();
        } else {
            return true;
        }
        WriteMmsText(message, MMS_TRANSPORT_TEXT_OFFSET,
                     "\\\\" + serverSide.Dotted() + "\\" + word + "\\" + std::to_string(port));
        return Send(m_session.Remote.Get(), message);
    }

    // Raw bytes both ways, and the relay socket's datagrams to the player's TCP connection.
    void RelayStream()
    {
        auto buffer = std::make_unique<unsigned char[]>(StreamBlockBytes);
        CRelayLoop loop(m_service, m_session.Slot,
                        {m_session.Remote.Get(), m_session.Client, m_relay.Get()});
        loop.Run([&] {
            if (loop.Readable(0)) {
                return Pass(m_session.Remote.Get(), m_session.Client, buffer.get(),
                            StreamBlockBytes);
            }
            if (loop.Readable(1)) {
                return Pass(m_session.Client, m_session.Remote.Get(), buffer.get(),
                            PlayerBlockBytes);
            }
            return !loop.Readable(2) || PassDatagram(buffer.get());
        });
    }

    // false ends the stream (a receive or a send failed).
    bool PassDatagram(unsigned char* buffer)
    {
        std::size_t length = 0;
        SocketAddressV4 sender;
        const DatagramReceive received =
            SocketReceiveDatagram(m_relay.Get(), buffer, StreamBlockBytes, length, sender);
        if (received == DatagramReceive::Failed) {
            return false;
        }
        // Only the media server streams to the relay socket; a datagram from anyone else never
        // reaches the player.
        if (received != DatagramReceive::Received || length == 0 || !IsServer(sender)) {
            return true;
        }
        return m_service.SendBytes(m_session.Client, buffer, static_cast<int>(length)) != 0;
    }

    bool IsServer(const SocketAddressV4& sender) const
    {
        SocketAddressV4 server;
        return SocketGetPeerAddress(m_session.Remote.Get(), server) &&
               sender.Address == server.Address;
    }

    bool Pass(SOCKET from, SOCKET to, unsigned char* buffer, std::size_t size)
    {
        const long got = SocketRecv(from, buffer, size, false);
        return got > 0 && m_service.SendBytes(to, buffer, static_cast<int>(got)) != 0;
    }

    Socks5Session& m_session;
    CServiceSocks5& m_service;
    UniqueDescriptor m_relay;
    bool m_marked = false; // the server sent "/j": a TCP transport becomes UDP
};

} // namespace

int CServiceSocks5::HandleMms(Socks5Session& session, int admission)
{
    if (admission != AUTHORIZE_OK) {
        return 0; // MMS carries no password
    }
    MmsRelay(session).Run();
    return 0;
}

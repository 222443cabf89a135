#include "webproxy/RtspRelay.h"

#include <algorithm>

#include "core/ServiceBasic.h"
#include "platform/AsciiText.h"
#include "platform/Datagram.h"
#include "platform/UdpExchange.h"
#include "webproxy/HttpHeaderReader.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestFraming.h"
#include "webproxy/RtspTransport.h"

namespace {

constexpr int StreamBlockBytes = 4096;
// A datagram is passed on whole or not at all: the buffer holds the largest one.
constexpr std::size_t DatagramBytes = 65536;
constexpr int PortPairTries = 16;

// The RTP (offset 0) or RTCP (offset 1) port of a pair whose RTP port was announced; port 0
// when none was, so that nothing is sent.
SocketAddressV4 Destination(std::uint32_t addressNet, int rtpPort, int offset)
{
    SocketAddressV4 to;
    to.Family = SOCKET_AF_INET;
    to.Address = addressNet;
    to.Port = rtpPort == 0 ? 0 : PortToNet(static_cast<std::uint16_t>(rtpPort + offset));
    return to;
}

std::string Method(const std::string& requestLine)
{
    return requestLine.substr(0, requestLine.find(' '));
}

} // namespace

CRtspRelay::CRtspRelay(CServiceBasic& service, ConnectionSlot* slot, SOCKET client, SOCKET server,
                       std::uint32_t serverAddressNet)
    : m_service(service), m_slot(slot), m_client(client), m_server(server),
      m_serverAddress(serverAddressNet), m_block(DatagramBytes)
{
}

int CRtspRelay::OpenPortPair(RtspPortPair& pair)
{
    // The system picks the RTP port; RTCP needs the odd port above it, which may be taken.
    for (int attempt = 0; attempt < PortPairTries; ++attempt) {
        UniqueDescriptor rtp(SocketCreateUdp());
        SocketAddressV4 local;
        if (!rtp || SocketBind(rtp.Get(), 0, 0) != 0 || !SocketGetLocalAddress(rtp.Get(), local)) {
            return 0;
        }
        const int port = local.HostPort();
        if (port % 2 != 0 || port >= 65535) {
            continue;
        }
        UniqueDescriptor rtcp(SocketCreateUdp());
        if (!rtcp) {
            return 0;
        }
        if (SocketBind(rtcp.Get(), 0, port + 1) != 0) {
            continue;
        }
        pair.Rtp = std::move(rtp);
        pair.Rtcp = std::move(rtcp);
        pair.Port = port;
        return 1;
    }
    return 0;
}

void CRtspRelay::Run(std::vector<std::string> lines)
{
    if (!OpenPortPair(m_clientSide) || !OpenPortPair(m_serverSide)) {
        return;
    }
    bool first = true;
    while (m_slot->IsActive()) {
        if (!first && !ReadRequest(lines)) {
            return;
        }
        first = false;
        bool setup = false;
        if (!RelayRequest(lines, setup) || !RelayReply(setup)) {
            return;
        }
        if (setup) {
            // Later requests, a second SETUP among them, pass as they are.
            RelayStreams();
            return;
        }
    }
}

// ---- message phase ----

bool CRtspRelay::ReadHeader(SOCKET from, std::vector<std::string>& lines, bool request)
{
    lines.clear();
    HeaderReadOptions options;
    options.End = request ? HeaderEnd::AfterLeadingBlanks : HeaderEnd::AfterStatusLine;
    options.WaitFirst = !request;
    options.MaxLines = MaxRequestHeaderLines + 1;
    options.MaxBytes = MaxHeaderBlockBytes;
    CHttpHeaderReader reader(m_service, from, options);
    std::size_t bytes = 0;
    std::string line;
    while (m_slot->IsActive()) {
        if (reader.ReadLine(line) != LINE_READ) {
            return false;
        }
        if (IsEmptyLine(line) && (!request || !lines.empty())) {
            lines.push_back("\r\n");
            return true;
        }
        if (IsEmptyLine(line)) {
            continue; // blank lines before a request
        }
        bytes += line.size();
        lines.push_back(std::move(line));
        if (lines.size() > MaxRequestHeaderLines || bytes > MaxHeaderBlockBytes) {
            return false;
        }
    }
    return false;
}

bool CRtspRelay::ReadRequest(std::vector<std::string>& lines)
{
    return ReadHeader(m_client, lines, true);
}

bool CRtspRelay::RelayRequest(std::vector<std::string>& lines, bool& setup)
{
    // A body is framed by one plain Content-Length: anything the server could read otherwise
    // would let bytes pass as a request that nobody looked at.
    RequestFraming framing;
    if (!JudgeRequestFraming(lines, framing) || framing.Chunked) {
        return false;
    }
    setup = EqualsNoCase(Method(lines.front()), "SETUP");
    if (setup) {
        RewriteSetupRequestTransport(lines, m_serverSide.Port, m_clientPort);
    }
    std::string header;
    for (const std::string& line : lines) {
        header += line;
    }
    return m_service.SendData(m_server, header.data(), static_cast<int>(header.size())) &&
           ForwardBody(m_client, m_server, framing.BodyLength);
}

bool CRtspRelay::RelayReply(bool setup)
{
    std::vector<std::string> lines;
    if (!ReadHeader(m_server, lines, false)) {
        return false;
    }
    RequestFraming framing;
    if (!JudgeRequestFraming(lines, framing) || framing.Chunked) {
        return false;
    }
    std::string header;
    for (std::string& line : lines) {
        if (setup) {
            RewriteSetupReplyTransport(line, m_clientSide.Port, m_clientPort, m_serverPort);
        }
        header += line;
    }
    return m_service.SendData(m_client, header.data(), static_cast<int>(header.size())) &&
           ForwardBody(m_server, m_client, framing.BodyLength);
}

bool CRtspRelay::ForwardBody(SOCKET from, SOCKET to, std::int64_t length)
{
    while (length > 0) {
        int count = static_cast<int>(std::min<std::int64_t>(length, StreamBlockBytes));
        if (!m_service.RecvData(from, m_block.data(), count, RECV_WAITALL) ||
            !m_service.SendData(to, m_block.data(), count)) {
            return false;
        }
        length -= count;
    }
    return true;
}

// ---- relay phase ----

void CRtspRelay::RelayStreams()
{
    const std::uint32_t clientAddress = m_slot->Peer.Address;
    const SocketAddressV4 toServerRtp = Destination(m_serverAddress, m_serverPort, 0);
    const SocketAddressV4 toServerRtcp = Destination(m_serverAddress, m_serverPort, 1);
    const SocketAddressV4 toClientRtp = Destination(clientAddress, m_clientPort, 0);
    const SocketAddressV4 toClientRtcp = Destination(clientAddress, m_clientPort, 1);
    // In this order of precedence: the control connection first, then each datagram socket.
    SocketWaitEntry entries[6];
    const SOCKET sockets[6] = {m_server,
                               m_client,
                               m_clientSide.Rtp.Get(),
                               m_serverSide.Rtp.Get(),
                               m_clientSide.Rtcp.Get(),
                               m_serverSide.Rtcp.Get()};
    m_idle.Restart();
    while (m_slot->IsActive() && m_service.IsRunning() && !m_idle.Expired()) {
        for (int i = 0; i < 6; ++i) {
            entries[i] = SocketWaitEntry();
            entries[i].Handle = sockets[i];
            entries[i].WantRead = true;
        }
        // Ends on a datagram or a block, at the idle deadline, or at once on a stop or a cut
        // (which shuts the client's control connection down).
        const int ready = m_service.WaitSockets(entries, 6, m_idle.RemainingMs());
        if (ready < 0) {
            return;
        }
        if (entries[0].Readable) {
            if (!RelayStreamBlock(m_server, m_client, TRAFFIC_RECEIVED)) {
                return;
            }
        } else if (entries[1].Readable) {
            if (!RelayStreamBlock(m_client, m_server, TRAFFIC_SENT)) {
                return;
            }
        } else if (entries[2].Readable) {
            RelayDatagram(sockets[2], clientAddress, sockets[3], toServerRtp, TRAFFIC_SENT);
        } else if (entries[3].Readable) {
            RelayDatagram(sockets[3], m_serverAddress, sockets[2], toClientRtp, TRAFFIC_RECEIVED);
        } else if (entries[4].Readable) {
            RelayDatagram(sockets[4], clientAddress, sockets[5], toServerRtcp, TRAFFIC_SENT);
        } else if (entries[5].Readable) {
            RelayDatagram(sockets[5], m_serverAddress, sockets[4], toClientRtcp, TRAFFIC_RECEIVED);
        }
    }
}

bool CRtspRelay::RelayStreamBlock(SOCKET from, SOCKET to, int direction)
{
    int count = StreamBlockBytes;
    if (!m_service.RecvData(from, m_block.data(), count, RECV_NORMAL) || count <= 0 ||
        !m_service.SendData(to, m_block.data(), count)) {
        return false;
    }
    CServiceBasic::MeterBlock(m_slot, count, direction);
    m_idle.Restart();
    return true;
}

void CRtspRelay::RelayDatagram(SOCKET from, std::uint32_t expectedSender, SOCKET to,
                               const SocketAddressV4& destination, int direction)
{
    std::size_t length = 0;
    SocketAddressV4 sender;
    if (SocketReceiveDatagram(from, m_block.data(), m_block.size(), length, sender) !=
        DatagramReceive::Received) {
        return;
    }
    // Only the two peers of this session may use its relay sockets; anything else, and a
    // datagram with nowhere to go or nothing in it, is dropped and is no sign of life.
    if (sender.Address != expectedSender || destination.Port == 0 || length == 0) {
        return;
    }
    if (m_service.SendDatagram(to, destination, m_block.data(), static_cast<int>(length))) {
        CServiceBasic::MeterBlock(m_slot, static_cast<long>(length), direction);
        m_idle.Restart();
    }
}

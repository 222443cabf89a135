#pragma once
// One RTSP session through the HTTP port: the client's requests (absolute rtsp:// URLs) are
// passed to the server one by one with their answers until the first SETUP exchange, whose
// Transport header is rewritten so that a UDP stream runs through two socket pairs of the
// proxy; from then on the control connection and the four datagram sockets are relayed in one
// loop, metered, until a side ends, the connection is cut or it stays idle. A stream
// interleaved in the control connection simply passes with it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ConnectionSlot.h"
#include "core/IdleTimer.h"
#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

class CServiceBasic;

// Two UDP sockets on neighbouring ports: RTP on an even port, RTCP on the one above.
struct RtspPortPair {
    UniqueDescriptor Rtp;
    UniqueDescriptor Rtcp;
    int Port = 0; // the RTP port
};

class CRtspRelay {
public:
    // serverAddressNet: the RTSP server's address (network byte order), the only sender whose
    // datagrams the server-side pair takes; the client's are taken from the slot's peer alone.
    CRtspRelay(CServiceBasic& service, ConnectionSlot* slot, SOCKET client, SOCKET server,
               std::uint32_t serverAddressNet);
    CRtspRelay(const CRtspRelay&) = delete;
    CRtspRelay& operator=(const CRtspRelay&) = delete;

    // Runs the session from its first request (lines as read: request line first, empty line
    // last) to its end. The two TCP sockets stay open for the caller.
    void Run(std::vector<std::string> lines);

    // Binds a pair on any address: 1, or 0 when no pair could be had in a few tries.
    static int OpenPortPair(RtspPortPair& pair);

private:
    // ---- message phase: one request and its answer; false ends the relay ----
    bool ReadRequest(std::vector<std::string>& lines);
    bool RelayRequest(std::vector<std::string>& lines, bool& setup);
    bool RelayReply(bool setup);
    bool ReadHeader(SOCKET from, std::vector<std::string>& lines, bool request);
    bool ForwardBody(SOCKET from, SOCKET to, std::int64_t length);

    // ---- relay phase ----
    void RelayStreams();
    // One block from a TCP side to the other; false when the side ended or the send failed.
    bool RelayStreamBlock(SOCKET from, SOCKET to, int direction);
    // One datagram from a relay socket, passed on when it comes from the expected peer.
    void RelayDatagram(SOCKET from, std::uint32_t expectedSender, SOCKET to,
                       const SocketAddressV4& destination, int direction);

    CServiceBasic& m_service;
    ConnectionSlot* m_slot;
    SOCKET m_client;
    SOCKET m_server;
    std::uint32_t m_serverAddress;
    RtspPortPair m_clientSide; // announced to the client as the server's ports
    RtspPortPair m_serverSide; // announced to the server as the client's ports
    int m_clientPort = 0;      // the client's RTP port from its SETUP
    int m_serverPort = 0;      // the server's RTP port from its answer
    CIdleTimer m_idle;
    std::vector<char> m_block;
};

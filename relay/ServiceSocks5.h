#pragma once
// The SOCKS service: one port serves SOCKS5 (CONNECT, BIND, UDP ASSOCIATE, with the user and
// password login), SOCKS4 and SOCKS4a, MMS, the private tunnel and plain HTTP GET or CONNECT
// requests, told apart by the first byte that the client sends.
//
// Files: ServiceSocks5.cpp (service, dispatcher, SOCKS5 negotiation and CONNECT, outgoing
// connections), Socks5Bind.cpp, Socks5Udp.cpp, Socks4.cpp, SocksHttp.cpp, SocksMms.cpp and
// SocksTunnel.cpp (one protocol each), Socks5Session.h (the state of one SOCKS5 connection).
#include <cstdint>
#include <string>

#include "core/ServiceBasic.h"
#include "relay/ClientTarget.h"

struct Socks5Session;

// First bytes of the protocols on the SOCKS port besides SOCKS4 and SOCKS5; any other byte
// starts an HTTP request.
enum : unsigned char {
    SOCKS_PORT_MMS = 1,
    SOCKS_PORT_TUNNEL = 6,
};

using SocksLocalAddress = OutgoingLocalAddress;

class CServiceSocks5 : public CServiceBasic {
public:
    CServiceSocks5();
    ~CServiceSocks5() override;

    // Listens with the reuse-address flag: 1 started (or already running), 0 failed.
    int Start(int port, const std::string& bindAddress);

    // One client connection, from admission to the end; always 0.
    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }
    const char* ServiceName() const override { return "SOCKS proxy"; }

    // Connects the caller's TCP socket to a client-named host (name or dotted address) and port
    // (host byte order) through the SOCKS upstream proxy or from the chosen local address.
    // Loopback and "any" destinations are refused. 1 connected, 0 failed. With AfterAnswer the
    // caller tunes the connection once its client has the reply (CServiceBasic::TuneConnection).
    int ConnectTarget(ConnectionSlot* slot, SOCKET client, SOCKET remote, const std::string& host,
                      int port, ConnectTuning tuning = ConnectTuning::Now);
    // [OutgoinIP] SOCKS; the account's OutgoingIP when that is 0.0.0.0; the address on which
    // the client connected when running as an Internet proxy server.
    SocksLocalAddress ChooseSocksLocalAddress(ConnectionSlot* slot, SOCKET client);

    // The handlers of the first bytes other than 5. admission is the dispatcher's result; the
    // session holds the first bytes as the dispatcher read them.
    int HandleSocks4(Socks5Session& session, int admission);
    int HandleMms(Socks5Session& session, int admission);
    int HandleTunnel(Socks5Session& session);
    int HandleHttp(ConnectionSlot* slot, SOCKET client, const std::string& header);

    // Waits for an incoming connection on a BIND listener while the client stays silent: 1 and
    // the accepted socket with its peer; 0 when the client sent something or closed, on the
    // idle timeout, an error, a cut or the service's stop.
    int WaitForBindPeer(ConnectionSlot* slot, SOCKET listener, SOCKET client, SOCKET& accepted,
                        SocketAddressV4& peer);

    // Exactly length bytes (0: nothing to read, 1). 1 / 0.
    int ReceiveExact(SOCKET s, void* buffer, int length);
    int SendBytes(SOCKET s, const void* data, int length);

    // Makes at least needed client bytes available in the session's read-ahead: one read takes
    // whatever has arrived, up to allowed bytes in all, then exactly what is still missing is
    // read. allowed must never reach past what the protocol step may consume. 1 / 0.
    int FillClientBytes(Socks5Session& session, int needed, int allowed);
    // Exactly length client bytes, read-ahead first, never reading past them. 1 / 0.
    int TakeClientBytes(Socks5Session& session, void* into, int length);
    // Relays between remote and the client until the tunnel ends; client bytes read ahead go to
    // the remote side first.
    void RelayClient(Socks5Session& session, SOCKET remote);

private:
    // SOCKS5, in protocol order.
    void ServeSocks5(Socks5Session& session);
    int NegotiateMethod(Socks5Session& session, unsigned char& method);
    int Login(Socks5Session& session);
    int ReadRequest(Socks5Session& session);
    void Socks5Connect(Socks5Session& session);
    void Socks5Bind(Socks5Session& session);
    void Socks5UdpAssociate(Socks5Session& session);
    void SendSocks5Failure(Socks5Session& session);

    void ServeHttp(Socks5Session& session, int admission);
    int ReadHttpRequestHeader(Socks5Session& session, std::string& header);
};

extern CServiceSocks5 g_ServiceSocks5;

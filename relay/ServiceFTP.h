#pragma once
// The FTP proxy: an FTP client logs in as "user@site[:port]"; the proxy connects to the site,
// logs in there as "user" and relays the control connection line by line. It stands in the
// middle of every data connection, answering PASV (and EPSV) itself and turning PORT (and EPRT)
// into a PORT of its own, and meters the data bytes for the client's account.
//
// Files: ServiceFTP.cpp (service, login, control relay), FtpDataChannel.cpp (the data
// connections), FtpSession.h (the state of one client connection), FtpMessages.cpp (the texts).
#include <cstdint>
#include <string>

#include "core/ServiceBasic.h"
#include "platform/UniqueDescriptor.h"

struct FtpLogin;
struct FtpSession;

class CServiceFTP : public CServiceBasic {
public:
    CServiceFTP();
    ~CServiceFTP() override;

    // One client connection, from admission to the end; always 0.
    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }
    // The dialogue: login, then the relay until either side ends. 1 ended normally, 0 failed.
    int RelayControlConnection(FtpSession& session);

private:
    // Login, in protocol order.
    int ReadClientLogin(FtpSession& session, FtpLogin& login);
    int ConnectServer(FtpSession& session, const FtpLogin& login);
    int ReadServerGreeting(FtpSession& session);

    // Relay.
    int RelayServerControl(FtpSession& session);
    int RelayClientLine(FtpSession& session);
    int SendToServer(FtpSession& session, const std::string& line);
    // Reads the server's reply through its last line into reply (every line); 1 / 0.
    int ReadServerReply(FtpSession& session, std::string& reply);

    // Data connections (FtpDataChannel.cpp).
    int ClientPort(FtpSession& session, const std::string& line, bool extended);
    int ClientPassive(FtpSession& session, bool extended);
    int AcceptServerData(FtpSession& session);
    // One block from one data socket to the other; 0 when the connection must end.
    int RelayDataBlock(FtpSession& session, bool fromServer);
    // Accepts a connection on listener from expectedPeer only (others are closed), observing
    // the stop, the slot and the idle timeout. The accepted socket, or an empty owner.
    UniqueDescriptor AcceptFrom(FtpSession& session, SOCKET listener, std::uint32_t expectedPeer);
    void CloseDataSockets(FtpSession& session);
};

extern CServiceFTP g_ServiceFTP;

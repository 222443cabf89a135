#pragma once
// The news proxy: a newsreader logs in with "AUTHINFO USER user#server" and "AUTHINFO PASS";
// the proxy connects to the server's NNTP port, switches it to reader mode, logs in there with
// the reader's credentials (none for "#server") and then relays the connection unchanged.
#include <string>

#include "core/ServiceBasic.h"

struct ServerLogin;
struct ServerSession;

class CServiceNews : public CServiceBasic {
public:
    CServiceNews();
    ~CServiceNews() override;

    // One client connection, from admission to the end; always 0.
    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }

private:
    // Login, in protocol order.
    int ReadLogin(ServerSession& session, ServerLogin& login, std::string& password);
    int ConnectServer(ServerSession& session, const ServerLogin& login);
    int LoginServer(ServerSession& session, const ServerLogin& login, const std::string& password);
    // One whole line without its end; 0 when it cannot be read or is over-long.
    int ReadWholeLine(SOCKET s, std::string& line);
    // ReadWholeLine for the reader's lines: one with a NUL or a bare CR inside is answered with
    // a syntax error and the next one read.
    int ReadClientLine(SOCKET client, std::string& line);
};

extern CServiceNews g_ServiceNews;

#pragma once
// The POP3 proxy: a mail client logs in as "USER user#server"; the proxy connects to the
// server's POP3 port, logs in there as "user" and relays the rest of the conversation. With
// [Mail] AntiSpamRBL on, the header of every message retrieved with RETR is checked against
// DNS block lists (RblCheck.h) and the result is added as a header line.
#include <string>
#include <string_view>
#include <vector>

#include "core/ServiceBasic.h"

struct ServerLogin;
struct ServerSession;

class CServicePOP3 : public CServiceBasic {
public:
    CServicePOP3();
    ~CServicePOP3() override;

    // One client connection, from admission to the end; always 0.
    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }

    // The block-list check of a message's Received lines against the configured zones: 1 and
    // "address zone: reason" in result when listed, else 0 and "OK".
    int CheckRbl(const std::vector<std::string>& receivedLines, std::string& result);

private:
    // Login, in protocol order.
    int ReadLogin(ServerSession& session, ServerLogin& login);
    int ConnectServer(ServerSession& session, const ServerLogin& login);
    int LoginServer(ServerSession& session, const ServerLogin& login);
    int RelayPassword(ServerSession& session, const ServerLogin& login);
    // A client command to the server, counted; a password is masked in the trace file.
    int SendCommand(ServerSession& session, std::string_view line);

    // Relay with the block-list check: server bytes pass in blocks, client commands line by
    // line; after a RETR the answer's header is read line by line.
    int CheckedRelay(ServerSession& session);
    // 1 and answerGoesOn set when the rest of the message follows; 0 when the connection ends.
    int ScanHeader(ServerSession& session, bool& answerGoesOn);
};

extern CServicePOP3 g_ServicePOP3;

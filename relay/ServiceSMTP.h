#pragma once
// The SMTP proxy: a mail client greets the proxy with EHLO and logs in with AUTH LOGIN as
// "user#server"; the proxy logs in at the server's SMTP port with the client's own name and
// password (or only greets it for "#server") and then relays the connection unchanged, so that
// MAIL FROM, RCPT TO and DATA go straight to the server.
#include <optional>
#include <string>

#include "core/ServiceBasic.h"

struct ServerLogin;
struct ServerSession;

class CServiceSMTP : public CServiceBasic {
public:
    CServiceSMTP();
    ~CServiceSMTP() override;

    // One client connection, from admission to the end; always 0.
    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }

    // Reads one whole line and classifies it (SmtpCommand); a line with a NUL or a bare CR
    // inside is answered with a syntax error and the next one read. 1 / 0 (the connection ends).
    int ReadCommand(SOCKET client, int& command, std::string& line);
    // Connects to the server, logs in there and relays until either side ends: 1. 0 when the
    // server cannot be reached or a reply before the credentials has an unexpected code
    // (nothing was relayed). name: the proxy's own in its EHLO or HELO.
    int LoginUpstream(ServerSession& session, const ServerLogin& login, const std::string& password,
                      const std::string& name);

private:
    // The dialogue before the login; returns when the connection is to end.
    void Dialogue(ServerSession& session);
    // encodedUser: the initial response of the AUTH line, when it carried one; computerName:
    // the name of the EHLO answer, which greets the server too.
    void AuthLogin(ServerSession& session, std::optional<std::string> encodedUser,
                   const std::string& computerName);
    // One Base64 line of the login; a line with a NUL or a CR inside comes back as text that
    // does not decode. 1 / 0 (the connection ends).
    int ReadCredential(SOCKET client, std::string& encoded);
    int ConnectServer(ServerSession& session, const std::string& host);
    // Reads one reply of the server; every line must begin with code. lastLine: its last line.
    int ReadReply(SOCKET server, const char* code, std::string* lastLine = nullptr);
    int SendCommand(SOCKET server, const std::string& command);
    // A credential, Base64 encoded, masked in the trace file.
    int SendCredential(SOCKET server, const std::string& credential);
};

extern CServiceSMTP g_ServiceSMTP;

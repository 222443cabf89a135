/*
 * Takes a newsreader through a fixed login dialogue and then joins its connection to the server's.
 * HandleConnection runs ReadLogin, ConnectServer and LoginServer in that order, and a 0 from one
 * of them ends the connection. ServerSession carries both sockets, while ServerLogin and the
 * password carry what ReadLogin found to the later steps. The reader's AUTHINFO PASS stays
 * unanswered until LoginServer replies to it, so connecting happens while the reader waits.
 */
#include "relay/ServiceNews.h"

#include <array>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "relay/ClientAdmission.h"
#include "relay/ClientTarget.h"
#include "relay/ProtocolLine.h"
#include "relay/RelayedLogin.h"
#include "relay/ServerLogin.h"
#include "relay/ServerSession.h"

namespace {

constexpr int LineSize = 4096;
constexpr int NntpPort = 119;
constexpr std::size_t AuthinfoLength = 14; // "AUTHINFO USER " and "AUTHINFO PASS "

// Sent twice on a connection: on arrival, and as the answer to the reader's first command.
const char* const Greeting = "200 Tarvixo NNTP Service\r\n";
const char* const SyntaxError = "501 syntax error\r\n";

} // namespace

CServiceNews::CServiceNews() { CServiceAccount::RegisterServiceBit(this, SERVICE_OTHERS); }

CServiceNews::~CServiceNews()
{
    // Stop here rather than leave it to the base class: once this destructor is done, virtual
    // calls no longer reach this class's HandleConnection.
    Stop();
    CServiceAccount::UnregisterServiceBit(this);
}

int CServiceNews::HandleConnection(ConnectionSlot* slot)
{
    if (!AdmitClientWithoutPassword(slot))
        return 0;
    ServerSession session(slot);
    ServerLogin login;
    std::string password;
    CFirstRequestDeadline firstRequest; // the login, through AUTHINFO PASS
    if (!SendText(session.Client, Greeting) || !ReadLogin(session, login, password))
        return 0;
    // The login is complete, so connecting and the relay, which may last for hours, no longer fall
    // under the first-request deadline.
    CFirstRequestDeadline::Met();
    // With an empty user no password will be judged by the server, so the relayed login is not
    // begun.
    if ((!login.User.empty() && !BeginRelayedLogin(*this, slot, login, "481")) ||
        !ConnectServer(session, login) || !LoginServer(session, login, password))
        return 0;
    RelayData(slot, session.Server.Get(), session.Client, RelaySockets::Streams);
    return 0;
}

int CServiceNews::ReadWholeLine(SOCKET s, std::string& line)
{
    std::array<char, LineSize> buffer{};
    // An over-long line fails instead of being returned in part: its remainder would otherwise be
    // read as the server's next answer.
    if (!ReadLine(s, buffer.data(), LineSize) || !IsWholeLine(buffer.data()))
        return 0;
    line = WithoutLineEnd(buffer.data());
    return 1;
}

int CServiceNews::ReadClientLine(SOCKET client, std::string& line)
{
    if (!ReadClientCommand(*this, client, SyntaxError, line))
        return 0;
    // LoginServer adds its own CR LF, so a line end left on the password would reach the server as
    // an extra line.
    line = WithoutLineEnd(line);
    return 1;
}

int CServiceNews::ReadLogin(ServerSession& session, ServerLogin& login, std::string& password)
{
    // Readers open with a command of their own (MODE READER, CAPABILITIES): it gets the
    // greeting once more, and the login follows.
    std::string line;
    if (!ReadClientLine(session.Client, line) || !SendText(session.Client, Greeting))
        return 0;
    // "AUTHINFO USER joe#server" loses its first 14 characters, and "joe#server" is split into
    // user and host.
    if (!ReadClientLine(session.Client, line) || !StartsWithNoCase(line, "AUTHINFO USER ") ||
        !SplitServerLogin(std::string_view(line).substr(AuthinfoLength), DoubleHashRule::None,
                          login) ||
        !SendText(session.Client, "381 wait for pass\r\n"))
        return 0;
    if (!ReadClientLine(session.Client, line) || !StartsWithNoCase(line, "AUTHINFO PASS "))
        return 0;
    // The prefix test guarantees at least 14 characters, so substr cannot throw; a bare "AUTHINFO
    // PASS " gives an empty password, and spaces inside one are kept.
    password = line.substr(AuthinfoLength);
    return 1;
}

int CServiceNews::ConnectServer(ServerSession& session, const ServerLogin& login)
{
    session.Server.Reset(SocketCreateTcp());
    if (!session.Server.Get())
        return 0;
    g_ServiceAccount.WriteAccessLog(session.Slot, "OPEN " + login.Host, 200, 0, "NEWS", "", "");
    return ConnectClientTarget(*this, OUTGOING_KIND_NEWS, PROXY_KIND_OTHERS,
                               &SettingsData::OutgoingIPNews, session.Slot, session.Client,
                               session.Server.Get(), login.Host, NntpPort);
}

int CServiceNews::LoginServer(ServerSession& session, const ServerLogin& login,
                              const std::string& password)
{
    std::string answer;
    const std::string modeReader = "MODE READER\r\n";
    // The answers are read only to keep step, and their text is not tested. One left unread would
    // later be taken for the verdict on the password.
    if (!ReadWholeLine(session.Server.Get(), answer) ||
        !SendData(session.Server.Get(), modeReader.data(), static_cast<int>(modeReader.size())) ||
        !ReadWholeLine(session.Server.Get(), answer))
        return 0;
    // No login goes to the server here, so the proxy itself must answer the reader's waiting
    // AUTHINFO PASS.
    if (login.User.empty())
        return SendText(session.Client, "250 OK!\r\n");
    const std::string user = "AUTHINFO USER " + login.User + "\r\n";
    if (!SendData(session.Server.Get(), user.data(), static_cast<int>(user.size())) ||
        !ReadWholeLine(session.Server.Get(), answer))
        return 0;
    // The server's answer to the password is what the reader gets for its own AUTHINFO PASS;
    // it is counted, and the session goes on only past a right password.
    const std::string pass = "AUTHINFO PASS " + password + "\r\n";
    const TraceSecret secret = CommandArgumentSecret(pass, "AUTHINFO PASS ");
    return SendData(session.Server.Get(), pass.data(), static_cast<int>(pass.size()),
                    std::span<const TraceSecret>(&secret, 1)) &&
           RelayLoginVerdict(*this, session.Slot, session.Server.Get(), session.Client, login,
                             "281", false);
}

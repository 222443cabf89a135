/*
 * Answers a mail client's opening commands locally, collects its credentials, and only then opens
 * a server connection and logs in there with them. EHLO has to come before AUTH LOGIN, because it
 * fixes the name that later greets the server too. One ServerSession carries the slot and both
 * sockets through these steps. Once the login succeeds, control stays in the relay until it ends,
 * and the connection is then closed down in one place.
 */
#include "relay/ServiceSMTP.h"

#include <array>
#include <optional>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/ProgramVersion.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "platform/SystemAccounts.h"
#include "relay/ClientAdmission.h"
#include "relay/ClientTarget.h"
#include "relay/ProtocolLine.h"
#include "relay/RelayedLogin.h"
#include "relay/ServerLogin.h"
#include "relay/ServerSession.h"
#include "relay/SmtpMessages.h"

namespace {

constexpr int LineSize = 4096;
constexpr int SmtpPort = 25;
// Keeps a server that sends continuation lines without end from holding the connection: a reply
// whose 100th line is still not its last counts as failed.
constexpr int MaxReplyLines = 100;

const char* const Greeting = "220 Tarvixo " TARVIXO_VERSION_TEXT " SMTP Service Ready\r\n";
const char* const OutOfOrder = "503 command out of order\r\n";
const char* const NotAcceptable = "501 command argument is not acceptable\r\n";
// Sent for credentials refused here, before a server is contacted; the next text is for a server
// login that broke off before the server's verdict.
const char* const LoginFailed = "535 authentication failed\r\n";
const char* const ServerLoginFailed = "535 ESMTP authentication failed\r\n";
const char* const UsernamePrompt = "334 VXNlcm5hbWU6\r\n"; // "Username:"
const char* const PasswordPrompt = "334 UGFzc3dvcmQ6\r\n"; // "Password:"
const char* const SyntaxError = "500 syntax error\r\n";

std::string ComputerName() { return std::string(SmtpComputerName(LocalHostName())); }

} // namespace

CServiceSMTP::CServiceSMTP() { CServiceAccount::RegisterServiceBit(this, SERVICE_MAIL); }

CServiceSMTP::~CServiceSMTP()
{
    // Stopping comes first, while the object is still a whole CServiceSMTP: once the base
    // destructor runs, a virtual call no longer reaches this HandleConnection.
    Stop();
    CServiceAccount::UnregisterServiceBit(this);
}

int CServiceSMTP::HandleConnection(ConnectionSlot* slot)
{
    if (!AdmitClientWithoutPassword(slot))
        return 0;
    ServerSession session(slot);
    CFirstRequestDeadline firstRequest; // the login: also bounds the wait for a client's close
    Dialogue(session);
    // The client reads the last reply before its socket is closed: the proxy waits for it to
    // close (or the idle timeout) after ending its own side.
    session.CloseServer(false);
    SocketShutdown(session.Client, ShutdownHow::Send);
    // Whatever arrives is discarded and the read's result ignored, since the connection ends
    // either way.
    std::array<char, LineSize> drain;
    int length = LineSize;
    RecvData(session.Client, drain.data(), length, RECV_NORMAL);
    return 0;
}

// Each pass reads one command, chooses one reply and sends it at the bottom of the loop. After
// EHLO, AUTH LOGIN leaves the loop for good, so a client whose login fails must connect again to
// retry.
void CServiceSMTP::Dialogue(ServerSession& session)
{
    if (!SendText(session.Client, Greeting))
        return;
    bool greeted = false; // EHLO answered
    std::string name;     // the proxy's own, in its EHLO answer and its greeting of the server
    std::string line;
    while (IsRunning() && session.Slot->IsActive()) {
        int command = SMTP_CMD_OTHER;
        if (!ReadCommand(session.Client, command, line))
            return;
        // The answer for every command without a case below; the loop then goes on.
        const char* reply = NotAcceptable;
        // Declared outside the switch because reply points into its buffer, which must live until
        // SendText.
        std::string ehloAnswer;
        switch (command) {
        case SMTP_CMD_EHLO:
            if (!greeted) {
                name = ComputerName();
                // The hyphen after 250 announces a further line and the space marks the last one.
                // A second EHLO gets 503 and leaves name as it was.
                ehloAnswer = "250-" + name + "\r\n250 AUTH LOGIN\r\n";
                reply = ehloAnswer.c_str();
                greeted = true;
            } else {
                reply = OutOfOrder;
            }
            break;
        case SMTP_CMD_RSET:
        case SMTP_CMD_NOOP: reply = greeted ? "250 OK\r\n" : OutOfOrder; break;
        case SMTP_CMD_QUIT: SendText(session.Client, "221 SMTP SERVICE CLOSED\r\n"); return;
        case SMTP_CMD_AUTH_LOGIN:
            if (greeted) {
                AuthLogin(session, SmtpInitialResponse(WithoutLineEnd(line)), name);
                return;
            }
            reply = OutOfOrder;
            break;
        default: break;
        }
        if (!SendText(session.Client, reply))
            return;
    }
}

int CServiceSMTP::ReadCommand(SOCKET client, int& command, std::string& line)
{
    if (!ReadClientCommand(*this, client, SyntaxError, line))
        return 0;
    command = ClassifySmtpCommand(line);
    return 1;
}

void CServiceSMTP::AuthLogin(ServerSession& session, std::optional<std::string> encodedUser,
                             const std::string& computerName)
{
    // A user name given on the AUTH line (an initial response) is not asked for again.
    std::string encodedPassword;
    if (!encodedUser) {
        encodedUser.emplace();
        if (!SendText(session.Client, UsernamePrompt) ||
            !ReadCredential(session.Client, *encodedUser))
            return;
    }
    if (!SendText(session.Client, PasswordPrompt) ||
        !ReadCredential(session.Client, encodedPassword))
        return;
    // Placed before the server is contacted, so that a slow connection there does not count as the
    // client's delay.
    CFirstRequestDeadline::Met();

    std::string user;
    std::string password;
    ServerLogin login;
    // The checks stop at the first failure, and each gives the same reply. For example,
    // "YW5uI21haWwuZXhhbXBsZQ==" decodes to "ann#mail.example", which splits into User "ann" and
    // Host "mail.example".
    if (!Base64Decode(*encodedUser, user) || !Base64Decode(encodedPassword, password) ||
        !IsCleanSmtpUser(user) || !SplitServerLogin(user, DoubleHashRule::DropThroughIt, login)) {
        SendText(session.Client, LoginFailed);
        return;
    }
    // An empty User ("#server") means there is no login to account for. When the call declines, no
    // further reply is sent from here.
    if (!login.User.empty() && !BeginRelayedLogin(*this, session.Slot, login, "535"))
        return;
    // On 0 the client still waits for the answer to its password. A verdict from the server, even
    // a refusal, returns 1 and must not be followed by a second reply.
    if (!LoginUpstream(session, login, password, computerName))
        SendText(session.Client, ServerLoginFailed);
}

int CServiceSMTP::ReadCredential(SOCKET client, std::string& encoded)
{
    std::array<char, LineSize> line{};
    std::size_t length = 0;
    if (!ReadLine(client, line.data(), LineSize, &length, LineEnd::LfOnly))
        return 0;
    // Built with the length read, so that a NUL inside the line stays visible to the check below
    // instead of ending the text.
    const std::string_view text(line.data(), length);
    if (!IsWholeLine(text))
        return 0;
    // Not Base64: refused like a credential that does not decode.
    encoded = IsCleanCommandLine(text) ? WithoutLineEnd(text) : "!";
    return 1;
}

int CServiceSMTP::LoginUpstream(ServerSession& session, const ServerLogin& login,
                                const std::string& password, const std::string& name)
{
    if (!ConnectServer(session, login.Host) || !ReadReply(session.Server.Get(), "220"))
        return 0;
    // With no user there is no server verdict to pass on, so the proxy itself sends the 235 that
    // the client expects; the password goes unused.
    if (login.User.empty()) {
        if (!SendCommand(session.Server.Get(), "HELO " + name + "\r\n") ||
            !ReadReply(session.Server.Get(), "250") || !SendText(session.Client, "235 OK\r\n"))
            return 0;
        g_ServiceAccount.WriteAccessLog(session.Slot, "CONNECT Host:" + login.Host + " ", 200, 0,
                                        "SMTP", "", "");
    } else {
        // The EHLO answer is not searched for AUTH LOGIN: a server without it replies with
        // something other than 334, and the attempt ends there.
        std::string prompt;
        if (!SendCommand(session.Server.Get(), "EHLO " + name + "\r\n") ||
            !ReadReply(session.Server.Get(), "250") ||
            !SendCommand(session.Server.Get(), "AUTH LOGIN\r\n") ||
            !ReadReply(session.Server.Get(), "334", &prompt))
            return 0;
        // Servers ask for the two in either order, and word the user-name prompt in many ways
        // ("Username:", "User Name"): only a prompt for the password puts it first.
        const std::string_view promptText = WithoutLineEnd(prompt);
        std::string question;
        // Skips the code and its space: "334 UGFzc3dvcmQ6" yields "Password:", so the password
        // goes first. The minimum keeps substr within a shorter line; a bare "334" leaves no text
        // and puts the user name first.
        Base64Decode(promptText.substr(std::min<std::size_t>(4, promptText.size())), question);
        const bool userFirst = !StartsWithNoCase(question, "PASSWORD");
        if (!SendCredential(session.Server.Get(), userFirst ? login.User : password) ||
            !ReadReply(session.Server.Get(), "334") ||
            !SendCredential(session.Server.Get(), userFirst ? password : login.User))
            return 0;
        // The server's verdict on the credentials is passed on and counted; the session goes
        // on only past a right password.
        if (!RelayLoginVerdict(*this, session.Slot, session.Server.Get(), session.Client, login,
                               "235", true))
            return 1;
        g_ServiceAccount.WriteAccessLog(session.Slot,
                                        "CONNECT Host:" + login.Host +
                                            "-User:" + RemoveLineBreaks(login.User) + " ",
                                        200, 0, "SMTP", "", "");
    }
    RelayData(session.Slot, session.Server.Get(), session.Client,
              RelaySockets::StreamsProbedWhenQuiet, RelayEnding::HalfClose, RelayTraffic::Mail);
    return 1;
}

int CServiceSMTP::ConnectServer(ServerSession& session, const std::string& host)
{
    // The session holds the socket before it is connected, so a failed attempt is cleaned up with
    // the session.
    session.Server.Reset(SocketCreateTcp());
    if (!session.Server.Get())
        return 0;
    // A session lasts a message or a few: its keep-alive probes wait until the relay first falls
    // quiet, and only the send delay goes at once (the login dialogue follows).
    if (!ConnectClientTarget(*this, OUTGOING_KIND_NONE, PROXY_KIND_SMTP, nullptr, session.Slot,
                             session.Client, session.Server.Get(), host, SmtpPort,
                             ConnectTuning::AfterAnswer))
        return 0;
    SocketSetNoDelay(session.Server.Get());
    return 1;
}

// For "250-mail.example" followed by "250 AUTH LOGIN", the second line ends the reply and is the
// one handed back. A wrong code fails at once and leaves the rest of the reply unread, so the
// caller must give up the server connection after a 0.
int CServiceSMTP::ReadReply(SOCKET server, const char* code, std::string* lastLine)
{
    std::array<char, LineSize> line{};
    for (int count = 0; count < MaxReplyLines && IsRunning(); ++count) {
        if (!ReadLine(server, line.data(), LineSize) || !IsWholeLine(line.data()) ||
            !std::string_view(line.data()).starts_with(code))
            return 0;
        if (IsLastSmtpReplyLine(line.data())) {
            if (lastLine)
                *lastLine = line.data();
            return 1;
        }
    }
    return 0;
}

// The text is not masked in the trace, so credentials must go through SendCredential.
int CServiceSMTP::SendCommand(SOCKET server, const std::string& command)
{
    return SendData(server, command.data(), static_cast<int>(command.size()));
}

int CServiceSMTP::SendCredential(SOCKET server, const std::string& credential)
{
    const std::string line = Base64Encode(credential) + "\r\n";
    // Covers the encoded text without its line end: "ann" becomes "YW5u" plus CR LF, six bytes of
    // which the first four are masked.
    const TraceSecret secret{0, line.size() - 2};
    return SendData(server, line.data(), static_cast<int>(line.size()),
                    std::span<const TraceSecret>(&secret, 1));
}

/*
 * Logs a mail client in to the POP3 server it names and relays the session, marking retrieved
 * messages by a block-list check if the settings ask for it. HandleConnection runs ReadLogin,
 * ConnectServer, LoginServer and RelayPassword in that order; each leaves the dialogue where the
 * next one picks it up, so they cannot be reordered. After the login, either RelayData passes
 * everything on unread, or CheckedRelay follows the commands and calls ScanHeader after each RETR.
 * ServerSession holds the slot and both sockets throughout.
 */
#include "relay/ServicePOP3.h"

#include <array>
#include <memory>
#include <optional>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/IdleTimer.h"
#include "core/ProgramVersion.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "relay/ClientAdmission.h"
#include "relay/ClientTarget.h"
#include "relay/Pop3Messages.h"
#include "relay/ProtocolLine.h"
#include "relay/RblCheck.h"
#include "relay/RelayedLogin.h"
#include "relay/ServerLogin.h"
#include "relay/ServerSession.h"

namespace {

constexpr int LineSize = 4096;
constexpr int RelayBlockSize = 65536;
constexpr int Pop3Port = 110;
constexpr std::size_t UserCommandLength = 5; // "USER "
// Limits what one message can make the check hold and look up: of 30 Received lines the first 20
// are kept, and all 30 still reach the client.
constexpr std::size_t MaxReceivedLines = 20;

const char* const Greeting = "+OK Tarvixo " TARVIXO_VERSION_TEXT " POP3 Service Ready\r\n";
const char* const BadCommand = "-ERR bad command\r\n";

} // namespace

CServicePOP3::CServicePOP3() { CServiceAccount::RegisterServiceBit(this, SERVICE_MAIL); }

CServicePOP3::~CServicePOP3()
{
    Stop();
    CServiceAccount::UnregisterServiceBit(this);
}

int CServicePOP3::HandleConnection(ConnectionSlot* slot)
{
    if (!AdmitClientWithoutPassword(slot))
        return 0;
    ServerSession session(slot);
    ServerLogin login;
    CFirstRequestDeadline firstRequest; // the USER line
    if (!SendText(session.Client, Greeting) || !ReadLogin(session, login))
        return 0;
    // Only the USER line counts against the deadline; the server connection and the wait for PASS
    // come after it.
    CFirstRequestDeadline::Met();
    if (!BeginRelayedLogin(*this, slot, login, "-ERR") || !ConnectServer(session, login) ||
        !LoginServer(session, login) || !RelayPassword(session, login))
        return 0;
    // Chosen once per connection: switching the check on or off affects later connections, not a
    // session already relaying.
    if (g_Settings.Snapshot()->AntiSpamRBL == 0)
        RelayData(slot, session.Server.Get(), session.Client, RelaySockets::Streams);
    else
        CheckedRelay(session);
    return 0;
}

int CServicePOP3::CheckRbl(const std::vector<std::string>& receivedLines, std::string& result)
{
    // A fresh snapshot for each message, so changed zones apply from the next retrieval even
    // within a running session. An empty zone setting means the default zones.
    const auto settings = g_Settings.Snapshot();
    const std::vector<std::string> zones =
        SplitRblZones(settings->RBLZones.empty() ? DefaultRblZones : settings->RBLZones);
    return CheckRblListing(receivedLines, zones, SystemRblResolver(), result);
}

// ---- Login -----------------------------------------------------------------------------------

int CServicePOP3::ReadLogin(ServerSession& session, ServerLogin& login)
{
    std::string line;
    while (IsRunning() && session.Slot->IsActive()) {
        if (!ReadClientCommand(*this, session.Client, BadCommand, line))
            return 0;
        const std::string_view text = WithoutLineEnd(line);
        // The first USER line decides: if it cannot be split, the connection ends without another
        // try. Other commands before it, such as CAPA, get the error answer and the loop reads on.
        if (StartsWithNoCase(text, "USER "))
            return SplitServerLogin(text.substr(UserCommandLength), DoubleHashRule::DropFromIt,
                                    login)
                       ? 1
                       : 0;
        if (!SendText(session.Client, BadCommand))
            return 0;
    }
    return 0;
}

int CServicePOP3::ConnectServer(ServerSession& session, const ServerLogin& login)
{
    session.Server.Reset(SocketCreateTcp());
    if (!session.Server.Get())
        return 0;
    // Logged before the connection is tried, so the entry records the request and is there even if
    // the server cannot be reached.
    g_ServiceAccount.WriteAccessLog(
        session.Slot, "CONNECT Host:" + login.Host + "-User:" + login.User, 200, 0, "POP3", "", "");
    return ConnectClientTarget(*this, OUTGOING_KIND_NONE, PROXY_KIND_POP3, nullptr, session.Slot,
                               session.Client, session.Server.Get(), login.Host, Pop3Port);
}

int CServicePOP3::LoginServer(ServerSession& session, const ServerLogin& login)
{
    std::array<char, LineSize> line{};
    if (!ReadLine(session.Server.Get(), line.data(), LineSize) || !IsWholeLine(line.data()) ||
        !StartsWithNoCase(line.data(), "+OK"))
        return 0;
    // The server's answer to this is what the client gets for its own USER line.
    const std::string user = "USER " + login.User + "\r\n";
    // The answer is deliberately left unread: RelayPassword must come next and read it, or every
    // later answer would be matched to the wrong command.
    return SendData(session.Server.Get(), user.data(), static_cast<int>(user.size()));
}

int CServicePOP3::RelayPassword(ServerSession& session, const ServerLogin& login)
{
    // The server's answer to USER, then the client's PASS: read here rather than relayed, so
    // that the password is masked in the trace file.
    std::array<char, LineSize> line{};
    std::string command;
    if (!ReadLine(session.Server.Get(), line.data(), LineSize) || !IsWholeLine(line.data()) ||
        !SendText(session.Client, line.data()) ||
        !ReadClientCommand(*this, session.Client, BadCommand, command) ||
        !SendCommand(session, command))
        return 0;
    // The server's verdict on a password is counted, and a session goes on only past a right
    // one: every further attempt comes through a new connection and its delay.
    if (!StartsWithNoCase(command, "PASS ")) {
        // Something other than PASS, such as QUIT, has already gone to the server. The client
        // still gets one line of answer, then the 0 ends the session, so no unjudged login reaches
        // the relay.
        if (ReadLine(session.Server.Get(), line.data(), LineSize) && IsWholeLine(line.data()))
            SendText(session.Client, line.data());
        return 0;
    }
    return RelayLoginVerdict(*this, session.Slot, session.Server.Get(), session.Client, login,
                             "+OK", false);
}

int CServicePOP3::SendCommand(ServerSession& session, std::string_view line)
{
    const TraceSecret secret = CommandArgumentSecret(line, "PASS ");
    // For a command other than PASS the secret has length 0 and the span is empty, so nothing is
    // masked. Both RelayPassword and CheckedRelay send through here, so a PASS is masked in either
    // phase.
    if (!SendData(session.Server.Get(), line.data(), static_cast<int>(line.size()),
                  std::span<const TraceSecret>(&secret, secret.Length ? 1 : 0)))
        return 0;
    MeterBlock(session.Slot, static_cast<long>(line.size()), TRAFFIC_SENT);
    return 1;
}

// ---- Relay with the block-list check --------------------------------------------------------

int CServicePOP3::CheckedRelay(ServerSession& session)
{
    auto block = std::make_unique_for_overwrite<char[]>(RelayBlockSize);
    std::string command;
    // The rest of a retrieved message that is still coming: the client's next command waits
    // for its end, so that the next header scan starts at the next answer.
    std::optional<Pop3AnswerEnd> retrieving;
    CIdleTimer idle;
    for (;;) {
        // While a message is still coming, an invalid socket takes the client's place in the wait.
        // Commands it sends ahead stay unread in its socket until the message has ended.
        const SOCKET sockets[2] = {session.Server.Get(),
                                   retrieving ? INVALID_SOCKET : session.Client};
        bool ready[2] = {};
        if (WaitAnyReadable(session.Slot, sockets, ready, 2, idle) <= 0)
            return 0;
        if (ready[0]) {
            int length = RelayBlockSize;
            if (!RecvData(session.Server.Get(), block.get(), length, RECV_NORMAL) || length <= 0 ||
                !SendData(session.Client, block.get(), length))
                return 0;
            MeterBlock(session.Slot, length, TRAFFIC_RECEIVED);
            // Feed reports the end of the message, which lets the client back into the wait.
            if (retrieving && retrieving->Feed(std::string_view(block.get(), length)))
                retrieving.reset();
        }
        // The sockets array keeps the choice made before the wait. If the message ended in the
        // block just passed on, the client's next command is therefore taken in the following
        // round.
        if (ready[1] && sockets[1] != INVALID_SOCKET) {
            if (!ReadClientCommand(*this, session.Client, BadCommand, command) ||
                !SendCommand(session, command))
                return 0;
            // The scan starts directly after the command is sent, so the first line it reads is
            // taken as the answer to this RETR.
            if (StartsWithNoCase(command, "RETR")) {
                bool answerGoesOn = false;
                if (!ScanHeader(session, answerGoesOn))
                    return 0;
                if (answerGoesOn)
                    retrieving.emplace();
            }
        }
    }
}

int CServicePOP3::ScanHeader(ServerSession& session, bool& answerGoesOn)
{
    answerGoesOn = false;
    std::vector<std::string> received;
    std::array<char, LineSize> line{};
    bool firstLine = true;
    bool continuation = false; // the rest of an over-long line: passed on, never matched
    while (IsRunning() && session.Slot->IsActive()) {
        if (!ReadLine(session.Server.Get(), line.data(), LineSize))
            return 0;
        const std::string_view text(line.data());
        const Pop3ScanLine kind =
            continuation ? Pop3ScanLine::Other : ClassifyPop3ScanLine(text, firstLine);
        // Set for the next round: a 5000-character line arrives in at least two pieces, and only
        // the first is classified. Otherwise text in the middle of a line could pass for a header
        // or the end of the answer.
        continuation = !IsWholeLine(text);
        firstLine = false;
        // By now continuation describes this very line, so only a Subject line that fitted the
        // buffer whole is replaced. The check uses the Received lines above it; the rest of the
        // message is left to CheckedRelay.
        if (kind == Pop3ScanLine::Subject && !continuation) {
            std::string result = "OK";
            const int listed = CheckRbl(received, result);
            const std::string lines = Pop3CheckedSubject(text, listed != 0, result);
            if (!SendData(session.Client, lines.data(), static_cast<int>(lines.size())))
                return 0;
            answerGoesOn = true;
            return 1;
        }
        if (kind == Pop3ScanLine::Received && received.size() < MaxReceivedLines)
            received.emplace_back(text);
        if (!SendData(session.Client, text.data(), static_cast<int>(text.size())))
            return 0;
        MeterBlock(session.Slot, static_cast<long>(text.size()), TRAFFIC_RECEIVED);
        switch (kind) {
        // The answer is complete, so answerGoesOn stays false and CheckedRelay listens to the
        // client again at once.
        case Pop3ScanLine::Refused:
        case Pop3ScanLine::AnswerEnd: return 1;
        // The header ended without a Subject being checked; the body is still to come, and
        // CheckedRelay must hold the client back until its end.
        case Pop3ScanLine::HeaderEnd: answerGoesOn = true; return 1;
        default: break;
        }
    }
    return 0;
}

/*
 * Runs an interactive prompt over one client socket: after admission, each pass of the loop reads
 * a line, classifies it and then opens a relayed connection, pings a host, prints the help or
 * ends. HandleConnection drives the other methods and hands them the same slot and socket. An open
 * or a ping holds the loop until it is done, so commands run one after another. A failed read or
 * send at the prompt ends the connection, while a failed open reports "failed!" and leads back to
 * the prompt.
 */
#include "relay/ServiceTelnet.h"

#include <array>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/Settings.h"
#include "platform/UniqueDescriptor.h"
#include "relay/ClientAdmission.h"
#include "relay/ClientTarget.h"
#include "relay/IcmpPing.h"
#include "relay/TelnetCommands.h"

namespace {

constexpr std::size_t LineBufferSize = 4096;
constexpr int PingEchoes = 5;
constexpr int ByePauseMs = 500;

const char* const Prompt = "\r\nTarvixo Telnet>";
const char* const ReadyText = "Tarvixo Telnet>Tarvixo Telnet Service Ready.\r\nTarvixo Telnet>";
const char* const ByeText = "Tarvixo Telnet>Bye!\r\n";
const char* const HelpText =
    "Commands may be abbreviated. Supported commands are:\r\n\r\n"
    "o\t- open hostname [port]\t\tconnect to hostname <default port 23>\r\n"
    "p\t- ping hostname\t\t\tping hostname\r\n"
    "q\t- quit\t\t\t\texit telnet\r\n"
    "Tarvixo Telnet>";

// Removes the connection's online entry however the prompt ends.
struct OnlineEntry {
    ConnectionSlot* Slot;
    ~OnlineEntry() { g_ServiceAccount.RemoveOnlineUser(Slot); }
};

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    // Both positions are inclusive, hence the + 1: "  host " has first 2 and last 5, which gives
    // length 4. Only spaces are removed; a tab stays in the text.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

CServiceTelnet::CServiceTelnet() { CServiceAccount::RegisterServiceBit(this, SERVICE_TELNET); }

CServiceTelnet::~CServiceTelnet()
{
    Stop();
    CServiceAccount::UnregisterServiceBit(this);
}

int CServiceTelnet::HandleConnection(ConnectionSlot* slot)
{
    const SOCKET client = slot->Socket;
    // The prompt asks for no password, so an account that needs one is refused.
    if (!AdmitClientWithoutPassword(slot))
        return 0;
    // Built only after admission succeeded, so a refused client removes no entry. From here on
    // every return runs the destructor.
    OnlineEntry online{slot};
    CFirstRequestDeadline firstRequest; // the first command line
    if (!SendText(client, ReadyText))
        return 0;
    while (IsRunning() && slot->IsActive()) {
        int index = TELNET_NO_COMMAND;
        std::string argument;
        if (!ReadCommand(client, slot, index, argument))
            return 0;
        // Comes before the command is looked at, so an empty or unknown line meets the deadline
        // too.
        CFirstRequestDeadline::Met();
        switch (index) {
        case TELNET_OPEN:
        case TELNET_O:
            OpenCommand(slot, client, argument);
            if (!SendText(client, Prompt))
                return 0;
            break;
        case TELNET_QUIT:
        case TELNET_Q:
            // The result is not checked because the connection ends either way.
            SendText(client, ByeText);
            PauseWhileRunning(ByePauseMs);
            return 0;
        case TELNET_PING:
        case TELNET_P:
            Ping(slot, client, Trimmed(argument));
            if (!SendText(client, Prompt))
                return 0;
            break;
        default:
            // HelpText ends with its own prompt, so Prompt is not sent after it as in the other
            // cases.
            if (!SendText(client, HelpText))
                return 0;
            break;
        }
    }
    return 0;
}

int CServiceTelnet::ReadCommand(SOCKET client, ConnectionSlot* slot, int& index,
                                std::string& argument)
{
    std::string line;
    // The line break goes out before any output of the command. If it can't be sent, the line just
    // read is dropped and the connection ends.
    if (!ReadTelnetLine(client, slot, line) || !SendText(client, "\r\n"))
        return 0;
    index = ClassifyTelnetCommand(line, argument);
    return 1;
}

int CServiceTelnet::ReadTelnetLine(SOCKET s, ConnectionSlot* slot, std::string& line)
{
    line.clear();
    bool overLong = false; // an over-long line is dropped whole, never cut and used
    std::array<char, LineBufferSize> peeked;
    while (IsRunning() && slot->IsActive()) {
        // A peek is limited to the room left in the line: with 4000 bytes held it asks for at most
        // 96. In an over-long line nothing is kept, so the whole buffer is used.
        int length = static_cast<int>(overLong ? peeked.size() : peeked.size() - line.size());
        if (!RecvData(s, peeked.data(), length, RECV_PEEK) || length <= 0)
            return 0;
        const std::string_view fresh(peeked.data(), static_cast<std::size_t>(length));
        const TelnetLineEnd end = FindTelnetLineEnd(fresh);
        int take = static_cast<int>(end.found ? end.consume : fresh.size());
        // Takes bytes that were already peeked, so it writes the same content back into the buffer
        // and the view in fresh stays valid for the append below.
        if (!RecvData(s, peeked.data(), take, RECV_WAITALL))
            return 0;
        if (!overLong)
            line.append(fresh.substr(0, end.found ? end.textLength : fresh.size()));
        if (!end.found) {
            // The capped peek lets the line reach 4096 but never pass it. Without the switch to
            // dropping, the next peek would ask for 0 bytes.
            if (line.size() >= LineBufferSize) {
                overLong = true;
                line.clear();
            }
            continue;
        }
        if (end.bareCr) {
            // Telnet sends a bare CR as CR NUL, and some clients end lines with CR LF split
            // over two writes: the second byte is no line of its own.
            char next = 0;
            // Peeks first and takes the byte only if it belongs to the line end; any other byte is
            // the start of the next line and stays in the socket.
            if (SocketRecvNoWait(s, &next, 1, true) == 1 && (next == '\0' || next == '\n'))
                SocketRecvNoWait(s, &next, 1, false);
        }
        // Applied to the finished line, since a backspace may arrive in a later read than the
        // character it erases. Erased characters therefore still count towards the 4096 limit.
        line = overLong ? std::string() : ApplyBackspaces(line);
        return 1;
    }
    return 0;
}

void CServiceTelnet::OpenCommand(ConnectionSlot* slot, SOCKET client, const std::string& argument)
{
    std::string host;
    int port = 23;
    SplitOpenArgument(argument, host, port);
    const UniqueDescriptor hostSocket(SocketCreateTcp());
    if (!hostSocket) {
        SendText(client, "failed!\r\n");
        return;
    }
    OpenHost(slot, client, hostSocket.Get(), host, port);
    // Reached whatever OpenHost returned, so a failed connect and a finished relay end the same
    // way.
    SocketShutdown(hostSocket.Get(), ShutdownHow::Both);
}

int CServiceTelnet::OpenHost(ConnectionSlot* slot, SOCKET client, SOCKET hostSocket,
                             const std::string& host, int port)
{
    if (!SendText(client, ("connect to " + host + " ...").c_str()))
        return 0;
    // One text serves both log entries: example.org and 23 give "CONNECT example.org:23", with
    // status 400 for a failed connect and 200 for a made one.
    const std::string request = "CONNECT " + host + ":" + std::to_string(port);
    if (!ConnectClientTarget(*this, OUTGOING_KIND_TELNET, PROXY_KIND_OTHERS,
                             &SettingsData::OutgoingIPTelnet, slot, client, hostSocket, host,
                             port)) {
        g_ServiceAccount.WriteAccessLog(slot, request, 400, 0, "TELNET", "", "");
        SendText(client, "failed!\r\n");
        return 0;
    }
    g_ServiceAccount.WriteAccessLog(slot, request, 200, 0, "TELNET", "", "");
    if (!SendText(client, "OK!\r\n"))
        return 0;
    // The client stays at the prompt afterwards: its connection is not half-closed.
    RelayData(slot, hostSocket, client, RelaySockets::Streams, RelayEnding::Return);
    return 1;
}

void CServiceTelnet::Ping(ConnectionSlot* slot, SOCKET client, const std::string& host)
{
    // The callback lets a running ping see that the service has stopped or the slot is no longer
    // active.
    IcmpPing ping(client, [this, slot] { return IsRunning() && slot->IsActive(); });
    ping.Run(PingEchoes, host);
}

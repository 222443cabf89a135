/*
 * Keeps the GUI side connected to the local engine over loopback TCP, with one connection that
 * carries commands and their replies and another that delivers events to the sink. Start submits
 * pool tasks; those that connect go through FindServer, which walks the ports with TryServer until
 * one completes the handshake or the client stops. Commands given before a connection exists wait
 * in a queue, which the flusher or the next SendCommand empties first. Lock guards the queue and
 * the command connection for a whole exchange, so a reply belongs to the command just sent. While
 * the client runs, a broken connection submits its own task again.
 */
#include "core/ServiceControlClient.h"

#include "core/ConnectionPool.h"
#include "core/ControlAuth.h"
#include "core/ControlLineReader.h"
#include "core/TextConvert.h"
#include "platform/PortOwner.h"
#include "platform/Socket.h"
#include "platform/Systemctl.h"
#include "platform/SystemdUnit.h"
#include "platform/Thread.h"

#include <cstdlib>

namespace {

constexpr int CONNECT_TIMEOUT_MS = 1000;
constexpr int GREETING_TIMEOUT_MS = 1000;
constexpr int PROOF_TIMEOUT_MS = 5000;
constexpr int EVENT_TEXT_TIMEOUT_MS = 10000;
constexpr int STOP_WAIT_STEPS = 150; // of 10 ms
constexpr int FLUSH_INTERVAL_MS = 100;
constexpr int RESCAN_PAUSE_MS = 500;
constexpr int MESSAGE_BOX_SECONDS = 10;

// The file name without folder and last extension: "/opt/app/engine.bin" gives "engine". Without a
// slash, npos + 1 wraps to 0 and the whole string is taken; a leading dot, as in ".engine", does
// not count as an extension.
std::string ExeBaseName(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// The events OnEvent may hand to the sink. Message boxes are not listed because OnEvent deals with
// them before it asks here, and a system command passes only as a close request.
bool IsKnownEvent(unsigned code, std::uint64_t wParam)
{
    switch (code) {
    case CTRL_ACCOUNTS_CHANGED:
    case CTRL_LOG_LINE:
    case CTRL_CONNECTION_LIST:
    case CTRL_ENGINE_STATE:
    case CTRL_WM_SETTEXT:
    case CTRL_CB_ADDSTRING: return true;
    case CTRL_WM_SYSCOMMAND: return wParam == CTRL_SC_CLOSE;
    default: return false;
    }
}

} // namespace

bool StartWindowsService(const std::string& name)
{
    // A successful start is confirmed by the printed state. Only the beginning is compared, so a
    // trailing newline does no harm, while "inactive" and "activating" do not match "active".
    if (RunSystemctl({"start", SystemdEscapeUnitName(name) + ".service"}) != 0)
        return false;
    std::string state;
    RunSystemctl({"is-active", SystemdEscapeUnitName(name) + ".service"}, &state);
    return state.rfind("active", 0) == 0;
}

CServiceControlClient::CServiceControlClient()
    : m_programPath(GetProgramPath()), m_starter(StartWindowsService)
{
}

CServiceControlClient::~CServiceControlClient() { Stop(); }

int CServiceControlClient::Start(IControlEventSink* sink, bool receiveEvents)
{
    Window = sink;
    if (IsRunning())
        return 1;
    // Set before the tasks are submitted, because their loops run only while the client counts as
    // running and would otherwise end at once.
    Running = 1;
    if (receiveEvents)
        SubmitTask(this, TASK_EVENT_RECEIVER);
    SubmitTask(this, TASK_COMMAND_CONNECTION);
    SubmitTask(this, TASK_QUEUE_FLUSHER);
    return 1;
}

int CServiceControlClient::Stop()
{
    // Comes before the wait: the task loops, and the resubmitting in ReceiveEvents and
    // ExchangeLocked, depend on KeepRunning.
    CServiceBasic::Stop();
    for (int i = 0; i < STOP_WAIT_STEPS && g_ConnectionPool.CountActive(this, 0, 0) > 0; ++i)
        SleepMs(10);
    // ConnectCommands checks KeepRunning under this same lock, so a search that ends late cannot
    // install a connection after this point. Clearing the queue keeps old commands from reaching
    // an engine after a later Start.
    std::lock_guard<std::mutex> guard(Lock);
    DropCommandConnectionLocked();
    PendingCommands.clear();
    return 1;
}

int CServiceControlClient::HandleConnection(ConnectionSlot* slot)
{
    switch (slot->Kind) {
    case TASK_EVENT_RECEIVER: ReceiveEvents(); break;
    case TASK_COMMAND_CONNECTION: ConnectCommands(); break;
    case TASK_QUEUE_FLUSHER: FlushQueue(); break;
    default: break;
    }
    return 1;
}

// One handshake: read the greeting and the server's nonce, send the client's nonce and proof,
// check the server's proof, then send the role. The reader is handed out with the socket because
// the caller reads the rest of the conversation through it; an empty descriptor means this port is
// not usable.
UniqueDescriptor CServiceControlClient::TryServer(int port, const std::string& secret,
                                                  const char* role,
                                                  std::unique_ptr<ControlLineReader>& reader,
                                                  const std::function<bool()>& keepRunning)
{
    UniqueDescriptor owner(SocketConnectLoopback(port, CONNECT_TIMEOUT_MS));
    if (!owner)
        return owner;
    const SOCKET s = owner.Get();
    // Resets the reader while owner still holds the socket it reads from; the descriptor closes
    // when TryServer returns.
    auto fail = [&]() {
        SocketShutdown(s, ShutdownHow::Both);
        reader.reset();
        return UniqueDescriptor();
    };
    reader = std::make_unique<ControlLineReader>(s);
    std::string greeting, serverNonce, serverProof;
    if (reader->ReadLine(greeting, keepRunning, GREETING_TIMEOUT_MS) != ControlLineReader::LINE ||
        greeting != m_programPath)
        return fail(); // another program, or another installation
    if (reader->ReadLine(serverNonce, keepRunning, GREETING_TIMEOUT_MS) !=
            ControlLineReader::LINE ||
        serverNonce.size() != 32)
        return fail();
    // Both nonces go into both proofs, which ties each side's answer to this one exchange.
    std::string clientNonce = NewControlNonce();
    std::string proof =
        clientNonce + " " + ControlClientProof(secret, serverNonce, clientNonce) + "\r\n";
    if (!SocketSendAll(s, proof.data(), proof.size(), PROOF_TIMEOUT_MS))
        return fail();
    // Only a server that knows the secret too is ours; a squatter learns nothing useful.
    if (reader->ReadLine(serverProof, keepRunning, PROOF_TIMEOUT_MS) != ControlLineReader::LINE ||
        !ControlProofEquals(serverProof, ControlServerProof(secret, serverNonce, clientNonce)))
        return fail();
    // The role goes last, so a connection becomes a command or event connection only after both
    // proofs were exchanged.
    std::string roleLine = std::string(role) + "\r\n";
    if (!SocketSendAll(s, roleLine.data(), roleLine.size(), PROOF_TIMEOUT_MS))
        return fail();
    return owner;
}

// Repeats whole rounds over the port range until a server is found; an empty descriptor therefore
// means the client was stopped. The secret is read again in each round, so one that becomes
// readable later is picked up without a restart.
UniqueDescriptor CServiceControlClient::FindServer(const char* role,
                                                   std::unique_ptr<ControlLineReader>& reader)
{
    while (KeepRunning()) {
        std::string secret;
        const std::string folder = m_secretFolder.empty() ? AppDir : m_secretFolder;
        const int read = ReadControlSecret(folder, secret);
        if (read == 1) {
            for (int port = m_firstPort; port <= m_lastPort && KeepRunning(); ++port) {
                UniqueDescriptor s =
                    TryServer(port, secret, role, reader, [this] { return KeepRunning(); });
                if (s)
                    return s;
            }
        }
        if (!KeepRunning())
            break;
        if (m_starter)
            m_starter(ExeBaseName(m_programPath));
        // ShowMessage returns when the box is closed, so with a sink the next round waits for that
        // too; without one only the pause separates the rounds.
        if (IControlEventSink* sink = Window.load())
            sink->ShowMessage(read == CONTROL_SECRET_EXPOSED
                                  ? ControlSecretExposedText(folder)
                                  : "Cannot connect to the control service.",
                              "Control Service Startup Error", MESSAGE_BOX_SECONDS);
        PauseWhileRunning(RESCAN_PAUSE_MS);
    }
    return UniqueDescriptor();
}

// A single pass over the ports, with no service start and no message. The wait condition is
// constantly true because the client need not be running here; the timeouts in TryServer bound
// each step.
int CServiceControlClient::FindRunningEngine()
{
    std::string secret;
    const std::string folder = m_secretFolder.empty() ? AppDir : m_secretFolder;
    if (ReadControlSecret(folder, secret) != 1)
        return 0;
    for (int port = m_firstPort; port <= m_lastPort; ++port) {
        std::unique_ptr<ControlLineReader> reader;
        // A command connection: it leaves the GUI attached to the engine's events alone.
        UniqueDescriptor s =
            TryServer(port, secret, CONTROL_ROLE_COMMAND, reader, [] { return true; });
        if (s) {
            SocketShutdown(s.Get(), ShutdownHow::Both);
            return port;
        }
    }
    return 0;
}

void CServiceControlClient::ConnectCommands()
{
    std::unique_ptr<ControlLineReader> reader;
    UniqueDescriptor s = FindServer(CONTROL_ROLE_COMMAND, reader);
    if (!s)
        return;
    // Taken only after the search, which can last indefinitely; meanwhile callers can still lock
    // and queue their commands.
    std::lock_guard<std::mutex> guard(Lock);
    if (!KeepRunning())
        return;
    DropCommandConnectionLocked();
    m_commandReader = std::move(reader);
    // Read before the move below, after which s no longer holds the socket.
    CommandSocket = s.Get();
    m_commandOwner = std::move(s);
}

void CServiceControlClient::DropCommandConnectionLocked()
{
    // Cleared first, so callers that look without the lock turn to the queue instead of waiting
    // for a connection that is going away.
    CommandSocket = INVALID_SOCKET;
    SocketShutdown(m_commandOwner.Get(), ShutdownHow::Both);
    m_commandOwner.Reset();
    m_commandReader.reset();
}

void CServiceControlClient::ReceiveEvents()
{
    std::unique_ptr<ControlLineReader> reader;
    const UniqueDescriptor s = FindServer(CONTROL_ROLE_EVENTS, reader);
    if (!s)
        return;
    auto keepRunning = [this] { return KeepRunning(); };
    while (KeepRunning()) {
        std::string line;
        // No time limit is given here, since an engine may have nothing to report for long. The
        // text block below has one because it belongs to an event already begun; if it fails, the
        // place in the stream is lost and the connection is given up.
        if (reader->ReadLine(line, keepRunning) != ControlLineReader::LINE)
            break;
        ControlMessage event = ParseControlLine(line);
        if (EventCarriesText(event.id, event.code)) {
            if (reader->ReadTextBlock(event.text, keepRunning, EVENT_TEXT_TIMEOUT_MS) !=
                ControlLineReader::LINE)
                break;
            event.hasText = true;
        }
        if (!KeepRunning())
            break;
        OnEvent(event);
    }
    SocketShutdown(s.Get(), ShutdownHow::Both);
    if (KeepRunning())
        SubmitTask(this, TASK_EVENT_RECEIVER); // the engine went away: look for it again
}

long CServiceControlClient::OnEvent(const ControlMessage& event)
{
    IControlEventSink* sink = Window.load();
    if (!sink)
        return 0;
    if (event.code == CTRL_MESSAGE_BOX) {
        std::string caption, message;
        SplitMessageBoxText(event.text, caption, message);
        // Blocks the event task until the box closes, so later events wait their turn on the
        // connection.
        sink->ShowMessage(message, caption, MESSAGE_BOX_SECONDS);
        return 0;
    }
    // Only the events this program sends are passed on; anything else is dropped.
    if (!IsKnownEvent(event.code, event.wParam))
        return 0;
    return sink->OnControlEvent(event.id, event.code, event.wParam, event.lParam,
                                event.hasText ? &event.text : nullptr);
}

void CServiceControlClient::FlushQueue()
{
    while (KeepRunning()) {
        {
            // Held for the sending only, not for the pause, so SendCommand callers can get in
            // between two rounds.
            std::lock_guard<std::mutex> guard(Lock);
            SendQueuedLocked();
        }
        PauseWhileRunning(FLUSH_INTERVAL_MS);
    }
}

int CServiceControlClient::QueueCommand(int id, unsigned code, std::uint64_t wParam,
                                        std::uint64_t lParam)
{
    if (!IsQueueable(id, code))
        return 0;
    std::lock_guard<std::mutex> guard(Lock);
    // When the queue is full the new command is dropped and the older ones stay; the caller gets 0
    // either way.
    if (PendingCommands.size() < CONTROL_MAX_QUEUED) {
        ControlMessage m;
        m.id = id;
        m.code = code;
        m.wParam = wParam;
        m.lParam = lParam;
        PendingCommands.push_back(m);
    }
    return 0;
}

long CServiceControlClient::SendCommand(int id, unsigned code, std::uint64_t wParam,
                                        std::uint64_t lParam, const std::string* text,
                                        std::string* reply)
{
    // Looked at without the lock, so a caller does not wait while there is no connection. On this
    // path text is not kept and reply stays untouched.
    if (CommandSocket.load() == INVALID_SOCKET) {
        QueueCommand(id, code, wParam, lParam);
        return 0;
    }
    std::lock_guard<std::mutex> guard(Lock);
    // Commands queued while no engine answered go first: the engine sees every command in
    // the order its callers gave them (a late queued reload would drop newer settings).
    SendQueuedLocked();
    return ExchangeLocked(id, code, wParam, lParam, text, reply);
}

void CServiceControlClient::SendQueuedLocked()
{
    while (CommandSocket.load() != INVALID_SOCKET && !PendingCommands.empty()) {
        const ControlMessage m = PendingCommands.front();
        // Removed before it is sent, so a command whose exchange fails is not sent twice. The loop
        // looks at the socket again each time because a failed exchange drops it; the remaining
        // commands then wait for the next connection.
        PendingCommands.pop_front();
        ExchangeLocked(m.id, m.code, m.wParam, m.lParam, nullptr, nullptr);
    }
}

long CServiceControlClient::ExchangeLocked(int id, unsigned code, std::uint64_t wParam,
                                           std::uint64_t lParam, const std::string* text,
                                           std::string* reply)
{
    SOCKET s = CommandSocket.load();
    if (s == INVALID_SOCKET || !m_commandReader)
        return 0; // lost while this caller waited for the lock
    std::string wire = FormatControlLine(id, code, wParam, lParam);
    // The id alone decides whether a text block follows, so a null text is sent as an empty block
    // to keep both ends in step.
    if (CommandCarriesText(id))
        wire += EncodeTextBlock(text ? *text : std::string());
    // The connection is replaced rather than reused: a reply arriving after the timeout would be
    // read as the answer to the next command.
    auto lost = [&]() {
        DropCommandConnectionLocked();
        if (KeepRunning())
            SubmitTask(this, TASK_COMMAND_CONNECTION);
        return 0L;
    };
    if (!SocketSendAll(s, wire.data(), wire.size(), m_replyTimeoutMs))
        return lost();
    // A hung engine must not freeze the caller (often the GUI thread): the wait is bounded.
    auto keepRunning = [this] { return KeepRunning(); };
    std::string line;
    if (m_commandReader->ReadLine(line, keepRunning, m_replyTimeoutMs) != ControlLineReader::LINE)
        return lost();
    long result = std::strtol(line.c_str(), nullptr, 10);
    if (ReplyCarriesText(id)) {
        std::string answer;
        if (m_commandReader->ReadTextBlock(answer, keepRunning, m_replyTimeoutMs) !=
            ControlLineReader::LINE) {
            // The number had already arrived, so it is returned although the connection is
            // dropped; reply keeps its old content.
            lost();
            return result;
        }
        // wParam counts the room for a terminating null as in a character buffer: 256 lets through
        // at most 255 UTF-16 units, and 0 gives an empty text.
        if (reply)
            *reply = wParam > 0 ? CutToUtf16Units(answer, static_cast<size_t>(wParam - 1)) : "";
    }
    return result;
}

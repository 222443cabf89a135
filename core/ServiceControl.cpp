#include "core/ServiceControl.h"

#include "core/ConnectionPool.h"
#include "core/ControlAuth.h"
#include "core/ControlLineReader.h"
#include "core/TextConvert.h"
#include "platform/PortOwner.h"
#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int HANDSHAKE_TIMEOUT_MS = 10000;
constexpr int REPLY_SEND_TIMEOUT_MS = 10000;
// Waits end on their events; only where the system gave no event descriptor do they look
// this often instead.
constexpr int NO_SIGNAL_CHECK_MS = 100;
constexpr int FINAL_SEND_MS = 1000;

} // namespace

CServiceControl g_ServiceControl;

CServiceControl::CServiceControl() : m_programPath(GetProgramPath()) {}

CServiceControl::~CServiceControl() { Stop(); }

std::uint32_t CServiceControl::TickCount()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

int CServiceControl::Start()
{
    if (IsRunning())
        return 1;
    // The start task starts the services right away.
    StartTick = std::max<std::uint32_t>(TickCount(), 1);
    // Without the secret no client could be told from any other local process: stay closed.
    const int loaded = LoadOrCreateControlSecret(AppDir, m_secret);
    if (loaded == CONTROL_SECRET_EXPOSED) {
        std::fprintf(stderr, "Tarvixo: %s\n", ControlSecretExposedText(AppDir).c_str());
        return 0;
    }
    if (loaded != 1) {
        std::fprintf(stderr, "Tarvixo: cannot create the control secret in %s\n", AppDir.c_str());
        return 0;
    }
    for (int port = m_firstPort; port <= m_lastPort; ++port) {
        if (FindPortOwnerPid(port, 1) != 0)
            continue;
        // SO_REUSEADDR: only the previous run's TIME_WAIT connections are passed; a listener
        // on the port still refuses the bind.
        if (CServiceBasic::Start(port, "127.0.0.1", 1))
            break;
    }
    if (!IsRunning())
        return 0;
    SubmitTask(this, TASK_QUEUE_FLUSHER);
    SubmitTask(this, TASK_START_SERVICES);
    return 1;
}

int CServiceControl::HandleConnection(ConnectionSlot* slot)
{
    switch (slot->Kind) {
    case TASK_QUEUE_FLUSHER: RunFlusher(); break;
    case TASK_START_SERVICES: StartServices(); break;
    default: ServeConnection(slot); break;
    }
    return 1;
}

void CServiceControl::RunFlusher()
{
    while (IsRunning()) {
        SocketWaitEntry posted;
        posted.Handle = m_postedSignal.Handle();
        posted.WantRead = true;
        WaitSockets(&posted, 1, posted.Handle < 0 ? NO_SIGNAL_CHECK_MS : -1);
        // Before taking: an event posted from here on signals again.
        m_postedSignal.Reset();
        std::deque<ControlMessage> taken;
        {
            std::lock_guard<std::mutex> guard(Lock);
            taken.swap(PendingEvents);
        }
        for (const ControlMessage& m : taken)
            SendEvent(m.id, m.code, m.wParam, m.lParam);
    }
}

void CServiceControl::ServeConnection(ConnectionSlot* slot)
{
    SOCKET s = slot->Socket;
    SocketAddressV4 peer;
    if (!SocketGetPeerAddress(s, peer) || peer.Address != SocketLoopbackAddress())
        return;
    ControlLineReader reader(s);
    if (!Authenticate(s, reader, slot))
        return;
    std::string role;
    auto keepWaiting = [this, slot] { return slot->IsActive() && IsRunning(); };
    if (reader.ReadLine(role, keepWaiting, HANDSHAKE_TIMEOUT_MS) != ControlLineReader::LINE)
        return;
    if (EqualsNoCase(role, CONTROL_ROLE_COMMAND))
        ServeCommands(slot, reader);
    else
        ServeEvents(slot);
}

bool CServiceControl::Authenticate(SOCKET s, ControlLineReader& reader, ConnectionSlot* slot)
{
    std::string serverNonce = NewControlNonce();
    if (serverNonce.empty())
        return false;
    std::string greeting = m_programPath + "\r\n" + serverNonce + "\r\n";
    if (!SocketSendAll(s, greeting.data(), greeting.size(), HANDSHAKE_TIMEOUT_MS))
        return false;
    std::string line;
    auto keepWaiting = [this, slot] { return slot->IsActive() && IsRunning(); };
    if (reader.ReadLine(line, keepWaiting, HANDSHAKE_TIMEOUT_MS) != ControlLineReader::LINE)
        return false;
    size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    std::string clientNonce = line.substr(0, blank);
    std::string proof = line.substr(blank + 1);
    if (clientNonce.size() != 32 || clientNonce == serverNonce ||
        !ControlProofEquals(proof, ControlClientProof(m_secret, serverNonce, clientNonce)))
        return false;
    std::string answer = ControlServerProof(m_secret, serverNonce, clientNonce) + "\r\n";
    return SocketSendAll(s, answer.data(), answer.size(), HANDSHAKE_TIMEOUT_MS) == 1;
}

void CServiceControl::ServeCommands(ConnectionSlot* slot, ControlLineReader& reader)
{
    SOCKET s = slot->Socket;
    auto keepWaiting = [this, slot] { return slot->IsActive() && IsRunning(); };
    while (keepWaiting()) {
        std::string line;
        if (reader.ReadLine(line, keepWaiting) != ControlLineReader::LINE)
            return;
        ControlMessage m = ParseControlLine(line);
        std::string text;
        if (CommandCarriesText(m.id) &&
            reader.ReadTextBlock(text, keepWaiting) != ControlLineReader::LINE)
            return;
        long result = 0;
        std::string reply;
        if (ReplyCarriesText(m.id)) {
            // The capacity comes from the peer: refuse what no real caller asks for.
            if (m.wParam <= CONTROL_MAX_REPLY_CHARS) {
                if (m.id == CTRL_ID_TEXT_QUERY_TEXT)
                    reply = CutToUtf16Units(text, static_cast<size_t>(m.wParam));
                result = OnCommand(m.id, m.code, m.wParam, m.lParam,
                                   m.id == CTRL_ID_TEXT_QUERY_TEXT ? &text : nullptr, &reply);
                reply = CutToUtf16Units(reply, static_cast<size_t>(m.wParam));
            }
        } else {
            result = OnCommand(m.id, m.code, m.wParam, m.lParam,
                               m.id == CTRL_ID_TEXT ? &text : nullptr, nullptr);
        }
        char number[32];
        std::snprintf(number, sizeof number, "%ld\r\n", result);
        std::string answer = number;
        if (ReplyCarriesText(m.id))
            answer += EncodeTextBlock(reply);
        // The reply goes out even when the command stopped this server.
        if (!SocketSendAll(s, answer.data(), answer.size(), REPLY_SEND_TIMEOUT_MS))
            return;
    }
}

void CServiceControl::ServeEvents(ConnectionSlot* slot)
{
    std::shared_ptr<CEventOutbox> outbox = AttachEventClient();
    SendQueuedEvents(slot->Socket, *outbox, slot);
    // Always unregister before the pool closes the descriptor: its number is reused at once.
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (m_eventOutbox == outbox) {
            m_eventOutbox.reset();
            m_hasEventOutbox = false;
        }
    }
    outbox->Close();
}

std::shared_ptr<CEventOutbox> CServiceControl::AttachEventClient()
{
    auto outbox = std::make_shared<CEventOutbox>(m_eventQueueCapacity);
    const auto wire = [](int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                         const std::string* text) {
        std::string line = FormatControlLine(id, code, wParam, lParam);
        if (EventCarriesText(id, code))
            line += EncodeTextBlock(text ? *text : std::string());
        return line;
    };
    std::lock_guard<std::mutex> guard(Lock);
    // The GUI attached so far closes itself; its sender ends after sending that.
    if (m_eventOutbox) {
        m_eventOutbox->Push(wire(0, CTRL_WM_SYSCOMMAND, CTRL_SC_CLOSE, 0, nullptr), false);
        m_eventOutbox->Close();
    }
    for (const std::string& text : PendingTexts)
        outbox->Push(wire(0, CTRL_MESSAGE_BOX, 0, 0, &text), false);
    PendingTexts.clear();
    outbox->Push(wire(0, CTRL_ENGINE_STATE, 0, StartTick, nullptr), false);
    m_eventOutbox = outbox;
    m_hasEventOutbox = true;
    return outbox;
}

void CServiceControl::SendQueuedEvents(SOCKET s, CEventOutbox& outbox, ConnectionSlot* slot)
{
    while (slot->IsActive() && IsRunning()) {
        // Events, the GUI's close (or a cut, which shuts the socket down) or the stop.
        SocketWaitEntry waits[2];
        waits[0].Handle = outbox.ReadyHandle();
        waits[0].WantRead = true;
        waits[1].Handle = s;
        waits[1].WantRead = true;
        WaitSockets(waits, 2, waits[0].Handle < 0 ? NO_SIGNAL_CHECK_MS : -1);
        std::string batch;
        const CEventOutbox::TakeResult taken = outbox.Take(batch, 0);
        if (!batch.empty() && !SocketSendAll(s, batch.data(), batch.size(), m_eventSendTimeoutMs)) {
            // Stalled for the whole event timeout: give this GUI up; it sees the cut socket.
            SocketShutdown(s, ShutdownHow::Both);
            return;
        }
        if (outbox.TakeFirstLossNotice())
            std::fputs("Tarvixo: a control window reads its events too slowly; its oldest "
                       "access-log lines are left out\n",
                       stderr);
        if (taken == CEventOutbox::TakeResult::Closed) {
            if (outbox.IsOverrun())
                SocketShutdown(s, ShutdownHow::Both);
            return;
        }
        // The GUI never writes here: readable means it closed (or broke the protocol).
        if (SocketWaitReadable(s, 0) != 0)
            return;
    }
    // A stopping engine still tells the GUI what it queued last (the stopped state).
    std::string rest;
    if (outbox.Take(rest, 0) == CEventOutbox::TakeResult::Events)
        SocketSendAll(s, rest.data(), rest.size(), std::min(m_eventSendTimeoutMs, FINAL_SEND_MS));
}

void CServiceControl::SendEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                                const std::string* text)
{
    // Access-log lines are in the log files already; one journal line per request would flood
    // the journal, which then drops the messages that matter.
    if (m_echoTextEvents && EventCarriesText(id, code) && code != CTRL_LOG_LINE && text &&
        !text->empty()) {
        // One fwrite: fprintf to the unbuffered stderr would format through an 8 KiB buffer
        // on the stack of every connection's thread.
        const std::string line = *text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    DeliverEvent(id, code, wParam, lParam, text);
}

void CServiceControl::DeliverEvent(int id, unsigned code, std::uint64_t wParam,
                                   std::uint64_t lParam, const std::string* text)
{
    // Only message boxes are kept for a GUI that attaches later.
    if (code != CTRL_MESSAGE_BOX && !m_hasEventOutbox.load(std::memory_order_acquire))
        return;
    std::string wire = FormatControlLine(id, code, wParam, lParam);
    if (EventCarriesText(id, code))
        wire += EncodeTextBlock(text ? *text : std::string());

    std::lock_guard<std::mutex> guard(Lock);
    if (!m_eventOutbox) {
        if (code == CTRL_MESSAGE_BOX && text && PendingTexts.size() < CONTROL_MAX_QUEUED)
            PendingTexts.push_back(*text);
        return;
    }
    m_eventOutbox->Push(std::move(wire), code == CTRL_LOG_LINE);
}

std::uint64_t CServiceControl::LostLogLines()
{
    std::lock_guard<std::mutex> guard(Lock);
    return m_eventOutbox ? m_eventOutbox->LostLogLines() : 0;
}

int CServiceControl::PostEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam)
{
    if (!IsQueueable(id, code))
        return 0;
    std::lock_guard<std::mutex> guard(Lock);
    if (PendingEvents.size() < CONTROL_MAX_QUEUED) {
        ControlMessage m;
        m.id = id;
        m.code = code;
        m.wParam = wParam;
        m.lParam = lParam;
        PendingEvents.push_back(m);
        m_postedSignal.Signal();
    }
    return 0;
}

long CServiceControl::OnCommand(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                                const std::string* text, std::string* reply)
{
    if (!m_dispatcher)
        return 1;
    return m_dispatcher->DispatchControlCommand(id, code, wParam, lParam, text, reply);
}

int CServiceControl::StartServices()
{
    ReportServicesState(true);
    return m_dispatcher ? m_dispatcher->StartAllServices() : 1;
}

int CServiceControl::StopServices()
{
    ReportServicesState(false);
    return m_dispatcher ? m_dispatcher->StopAllServices() : 1;
}

void CServiceControl::ReportServicesState(bool running)
{
    if (running) {
        std::uint32_t tick = 0;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // Services that already run keep the tick of their start.
            if (StartTick == 0)
                StartTick = std::max<std::uint32_t>(TickCount(), 1);
            tick = StartTick;
        }
        PostEvent(0, CTRL_ENGINE_STATE, 0, tick);
        return;
    }
    // Handed to the GUI's sender now rather than to the flusher, after what is still queued
    // for it (a start among it): the server itself often stops right after this, and the GUI
    // must still learn that the services stopped.
    std::deque<ControlMessage> taken;
    {
        std::lock_guard<std::mutex> guard(Lock);
        StartTick = 0;
        taken.swap(PendingEvents);
    }
    for (const ControlMessage& m : taken)
        SendEvent(m.id, m.code, m.wParam, m.lParam);
    SendEvent(0, CTRL_ENGINE_STATE, 0, 0);
}

int CServiceControl::ApplyConfiguration()
{
    return m_dispatcher ? m_dispatcher->ApplyServiceConfiguration() : 1;
}

std::string CServiceControl::ReportPortConflict(const std::string& text, int port, bool datagram)
{
    const int tcp = datagram ? 0 : 1;
    const long pid = FindPortOwnerPid(port, tcp);
    const std::string path = pid != 0 ? GetPortOwnerPath(port, tcp) : std::string();
    std::string message = text;
    if (pid != 0)
        message += "\r\n" + path + "[PID " + std::to_string(pid) + "] is using port " +
                   std::to_string(port) + ".";
    SendEvent(0, CTRL_MESSAGE_BOX, 0, 0, &message);
    return message;
}

int StartEngineInProcess()
{
    g_ConnectionPool.Init();
    return g_ServiceControl.Start();
}

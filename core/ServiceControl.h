#pragma once
// The engine's end of the control channel: listens on 127.0.0.1 (first free port of
// 8001-8020), proves and checks the install secret with every client, runs commands through the
// registered dispatcher and pushes events to the one attached GUI.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/ControlProtocol.h"
#include "core/EventOutbox.h"
#include "core/ServiceBasic.h"
#include "platform/EventSignal.h"

class ControlLineReader;

// What the engine does: registered by the application host, so this server knows no code.
class IControlDispatcher {
public:
    virtual ~IControlDispatcher() = default;
    // text: the command's text (ids -1/-3), else null. reply: the text answer (ids -2/-3),
    // preloaded with the command's text for -3, else null.
    virtual long DispatchControlCommand(int id, unsigned code, std::uint64_t wParam,
                                        std::uint64_t lParam, const std::string* text,
                                        std::string* reply) = 0;
    virtual int StartAllServices() = 0;
    virtual int StopAllServices() = 0;
    virtual int ApplyServiceConfiguration() = 0;
};

class CServiceControl : public CServiceBasic {
public:
    CServiceControl();
    ~CServiceControl() override;

    // 1 listening (the services are being started by a task), 0 no port could be used or the
    // install secret is unavailable.
    int Start();
    int HandleConnection(ConnectionSlot* slot) override;
    virtual long OnCommand(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                           const std::string* text, std::string* reply);

    // Queues an event for the attached GUI's sender and returns at once: no caller ever waits
    // for a GUI. Message-box texts (code 0) wait, at most 10, while no GUI is attached. text is
    // used by events that carry one.
    void SendEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                   const std::string* text = nullptr);
    void SendTextEvent(int id, unsigned code, const std::string& text)
    {
        SendEvent(id, code, 0, 0, &text);
    }
    // Queues a numeric event for the flusher, which passes it on at once. Returns 0.
    int PostEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam);

    int StartServices();
    int StopServices();
    // Tells the attached GUI (and one that attaches later) that the services were started or
    // stopped, whoever asked for it.
    void ReportServicesState(bool running);
    int ApplyConfiguration();
    // "<text>\r\n<path>[PID n] is using port p." (the text alone when no process owns the port).
    // The holder of a TCP port is its listener; of a UDP port (datagram), any socket bound to it.
    // Returns the text as sent, with the line that names the port's holder.
    std::string ReportPortConflict(const std::string& text, int port, bool datagram = false);

    void SetDispatcher(IControlDispatcher* dispatcher) { m_dispatcher = dispatcher; }
    // Copies every text event but access-log lines to standard error (the service's journal).
    void SetEchoTextEvents(bool echo) { m_echoTextEvents = echo; }
    // Ports to try (tests; default 8001-8020).
    void SetPortRange(int first, int last)
    {
        m_firstPort = first;
        m_lastPort = last;
    }
    int ListeningPort() const { return IsRunning() ? Port.load() : 0; }
    // Milliseconds of send stall after which a GUI's event connection is dropped.
    void SetEventSendTimeoutMs(int ms) { m_eventSendTimeoutMs = ms; }
    // Events held for one GUI that is slow to read; beyond it its oldest log lines are lost.
    void SetEventQueueCapacity(std::size_t events) { m_eventQueueCapacity = events; }
    // Access-log lines lost so far by the attached GUI (0 when none is attached).
    std::uint64_t LostLogLines();

    // Monotonic milliseconds cut to 32 bits, the engine's tick of CTRL_ENGINE_STATE.
    static std::uint32_t TickCount();

    std::mutex Lock;
    std::deque<std::string> PendingTexts;
    std::deque<ControlMessage> PendingEvents;
    // The tick of the services' start, 0 while they are stopped (guarded by Lock once the
    // server runs).
    std::uint32_t StartTick = 0;

private:
    void RunFlusher();
    void ServeConnection(ConnectionSlot* slot);
    bool Authenticate(SOCKET s, ControlLineReader& reader, ConnectionSlot* slot);
    void ServeCommands(ConnectionSlot* slot, ControlLineReader& reader);
    void ServeEvents(ConnectionSlot* slot);
    std::shared_ptr<CEventOutbox> AttachEventClient();
    void SendQueuedEvents(SOCKET s, CEventOutbox& outbox, ConnectionSlot* slot);
    // SendEvent without the copy to standard error (kept texts were copied when first sent).
    void DeliverEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                      const std::string* text);

    IControlDispatcher* m_dispatcher = nullptr;
    std::string m_secret;
    std::string m_programPath;
    bool m_echoTextEvents = false;
    int m_firstPort = CONTROL_PORT_FIRST;
    int m_lastPort = CONTROL_PORT_LAST;
    int m_eventSendTimeoutMs = 5000;
    std::size_t m_eventQueueCapacity = 4096;
    // The attached GUI's queue (guarded by Lock); empty while none is attached.
    std::shared_ptr<CEventOutbox> m_eventOutbox;
    // Whether m_eventOutbox is set, read without Lock: an engine without a GUI formats and
    // locks nothing for the log line of every request.
    std::atomic<bool> m_hasEventOutbox{false};
    // Signalled by PostEvent: the flusher waits for it and for the stop, nothing else.
    CEventSignal m_postedSignal;
};

extern CServiceControl g_ServiceControl;

// ConnectionPool::Init, then g_ServiceControl.Start().
int StartEngineInProcess();

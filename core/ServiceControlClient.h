#pragma once
// The GUI's (and the command-line modes') end of the control channel. It finds the engine on
// 127.0.0.1 ports 8001-8020 (the server's greeting must name this very program and it must
// prove the install secret, as this client does), keeps a command connection for
// SendCommand and an event connection whose events go to a sink.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/ControlProtocol.h"
#include "core/ServiceBasic.h"
#include "platform/InstanceLock.h"
#include "platform/UniqueDescriptor.h"

class ControlLineReader;

// Receives the engine's events. Runs on the client's event task, one event at a time.
class IControlEventSink {
public:
    virtual ~IControlEventSink() = default;
    // A known numeric or text event (text: the event's text, else null). Its result.
    virtual long OnControlEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                                const std::string* text) = 0;
    // A message box that closes itself after seconds; returns when it is closed.
    virtual void ShowMessage(const std::string& text, const std::string& caption, int seconds) = 0;
};

class CServiceControlClient : public CServiceBasic {
public:
    CServiceControlClient();
    ~CServiceControlClient() override;

    // Remembers the sink (also when running); when not running, starts the tasks. 1.
    // Without receiveEvents (the one-shot command-line modes) no event connection is opened:
    // it would make the server close the attached GUI and take the texts kept for it.
    int Start(IControlEventSink* sink, bool receiveEvents = true);
    // Ends the tasks (waits for them at most 1.5 s) and closes the command connection. 1.
    int Stop();
    int IsConnected() const { return CommandSocket.load() != INVALID_SOCKET; }
    // Whether an engine of this program folder answers on the control channel now: the port
    // of the first that proves the install secret, else 0. Starts nothing and needs no
    // Start; each port is given about a second at most.
    int FindRunningEngine();

    // The engine's reply number; 0 when the command was only queued, or when no reply came
    // within the reply timeout (the connection is then replaced). text: the command's text for
    // ids -1/-3; reply: receives the text answer of ids -2/-3 (at most wParam characters).
    long SendCommand(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                     const std::string* text = nullptr, std::string* reply = nullptr);
    // Queues a numeric command for the flusher (at most 10; texts are never queued). 0.
    int QueueCommand(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam);
    // Handles one received event (its text already read). The sink's result, or 0.
    virtual long OnEvent(const ControlMessage& event);

    int HandleConnection(ConnectionSlot* slot) override;

    // Tests and tools.
    void SetPortRange(int first, int last)
    {
        m_firstPort = first;
        m_lastPort = last;
    }
    void SetReplyTimeoutMs(int ms) { m_replyTimeoutMs = ms; }
    // Folder whose secret proves this client (default: the program folder).
    void SetSecretFolder(const std::string& folder) { m_secretFolder = folder; }
    // Called with the service name when no engine answers (default: start the systemd unit).
    void SetServiceStarter(std::function<bool(const std::string&)> starter)
    {
        m_starter = std::move(starter);
    }
    // Greeting the server must send (default: this program's path).
    void SetExpectedServerPath(const std::string& path) { m_programPath = path; }

    // The command connection's socket for lock-free looks; m_commandOwner holds it.
    std::atomic<SOCKET> CommandSocket{INVALID_SOCKET};
    std::mutex Lock; // the queue, and one whole command exchange
    std::atomic<IControlEventSink*> Window{nullptr};
    std::deque<ControlMessage> PendingCommands;
    CInstanceLock InstanceMutex;

private:
    UniqueDescriptor FindServer(const char* role, std::unique_ptr<ControlLineReader>& reader);
    UniqueDescriptor TryServer(int port, const std::string& secret, const char* role,
                               std::unique_ptr<ControlLineReader>& reader,
                               const std::function<bool()>& keepRunning);
    void ConnectCommands();
    void ReceiveEvents();
    void FlushQueue();
    // The queued commands in their order, while the connection lasts; Lock is held.
    void SendQueuedLocked();
    // One command and its reply on the command connection; Lock is held.
    long ExchangeLocked(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                        const std::string* text, std::string* reply);
    void DropCommandConnectionLocked();
    bool KeepRunning() const { return IsRunning(); }

    UniqueDescriptor m_commandOwner;                    // guarded by Lock
    std::unique_ptr<ControlLineReader> m_commandReader; // guarded by Lock
    std::string m_programPath;
    std::string m_secretFolder;
    std::function<bool(const std::string&)> m_starter;
    int m_firstPort = CONTROL_PORT_FIRST;
    int m_lastPort = CONTROL_PORT_LAST;
    int m_replyTimeoutMs = 30000;
};

extern CServiceControlClient g_ServiceControlClient;

// Starts the named system service and waits while it is starting; true when it runs.
bool StartWindowsService(const std::string& name);

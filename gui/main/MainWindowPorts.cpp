/*
 * Builds the default ports over the dial-up service, the engine control, the steady clock and, for
 * the power-off, a log line. MainPorts hands out one shared, changeable set, so a port replaced
 * through that reference is what later callers get until ResetMainPorts puts the defaults back.
 */
#include "gui/main/MainWindowPorts.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/ServiceControl.h"
#include "core/ServiceDialUp.h"
#include "gui/main/SystemMonitorCommand.h"
#include <QtGlobal>

namespace {

MainWindowPorts RealPorts()
{
    MainWindowPorts ports;
    ports.DialUp.IsConnected = [] { return CServiceDialUp::IsConnected(); };
    ports.DialUp.HangUpAll = [] {
        std::string error;
        CServiceDialUp::HangUpAll(error);
    };
    ports.Dial = [](const std::string& entry, const std::string& user,
                    const std::string& password) {
        // A dial waits for the link to come up; the GUI goes on meanwhile.
        std::thread([entry, user, password] {
            // The strings are captured by copy: Dial returns at once, and the caller's references
            // may be gone before the thread runs.
            CServiceDialUp::Dial(entry, "", user, password, nullptr);
        }).detach();
    };
    ports.OpenSystemMonitor = [] { return StartSystemMonitor(); };
    ports.EngineInThisProcess = [] { return g_ServiceControl.IsRunning() != 0; };
    ports.PowerOff = [] { qWarning("scheduled power-off: no power-off command is installed"); };
    ports.TickCount = [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    };
    return ports;
}

} // namespace

MainWindowPorts& MainPorts()
{
    static MainWindowPorts ports = RealPorts();
    return ports;
}

void ResetMainPorts() { MainPorts() = RealPorts(); }

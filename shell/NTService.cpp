#include "shell/NTService.h"
#include "shell/SharedProgramFolder.h"

#include "core/ConnectionPool.h"
#include "core/ProgramHelpers.h"
#include "core/ServiceControl.h"
#include "core/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/ExecutablePath.h"
#include "platform/ServiceProcess.h"
#include "platform/Systemctl.h"
#include "platform/SystemdUnit.h"
#include "shell/ServiceInstallUndo.h"
#include "shell/ServiceJournal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string UnitFilePath(const std::string& name)
{
    return SystemdUnitFolder() + "/" + ServiceUnitName(name);
}

bool IsActive(const std::string& unit)
{
    std::string state;
    RunSystemctl({"is-active", unit}, &state);
    return state.rfind("active", 0) == 0;
}

} // namespace

std::string GetExeBaseName()
{
    std::string path = platform::GetExecutablePath();
    std::string name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

std::string ServiceUnitName(const std::string& name)
{
    return SystemdEscapeUnitName(name) + ".service";
}

CNTService::CNTService() : m_serviceName(GetExeBaseName()), m_displayName(m_serviceName) {}

int CNTService::Install(std::string& failedStep)
{
    std::string unit = ServiceUnitName(m_serviceName);
    if (IsServiceInstalled(m_serviceName)) {
        RunSystemctl({"stop", unit});
        RunSystemctl({"disable", unit});
    }
    std::string program = platform::GetExecutablePath();
    if (program.empty()) {
        failedStep = "finding the program file";
        return 0;
    }
    // The service finds the same program folder as the administrator who installs it.
    const char* home = std::getenv("TARVIXO_HOME");
    std::error_code error;
    const std::string homeFolder =
        home && *home ? std::filesystem::absolute(home, error).string() : std::string();
    std::string text = BuildServiceUnitText(program, m_displayName, homeFolder);
    if (!platform::WriteFileAtomic(UnitFilePath(m_serviceName), text, 0644)) {
        failedStep = "writing " + UnitFilePath(m_serviceName);
        return 0;
    }
    if (RunSystemctl({"daemon-reload"}) != 0) {
        failedStep = "systemctl daemon-reload";
        return 0;
    }
    if (RunSystemctl({"enable", unit}) != 0) {
        failedStep = "systemctl enable " + unit;
        return 0;
    }
    return 1;
}

int CNTService::Uninstall()
{
    std::string unit = ServiceUnitName(m_serviceName);
    if (RunSystemctl({"stop", unit}) < 0)
        return 0;
    RunSystemctl({"disable", unit});
    std::error_code error;
    std::filesystem::remove(UnitFilePath(m_serviceName), error);
    RunSystemctl({"daemon-reload"});
    return 1;
}

int CNTService::Stop()
{
    NotifySupervisor("STOPPING=1");
    g_ServiceControl.StopServices();
    g_ServiceControl.Stop();
    return 1;
}

int CNTService::Dispatch()
{
    NotifySupervisor("READY=1");
    // Sleeps until a stop signal comes or the control channel stops (CTRL_SHUTDOWN_ENGINE:
    // nothing is left to serve).
    while (g_ServiceControl.IsRunning()) {
        if (WaitForStopSignalOr(g_ServiceControl.Running.StopHandle()) != 0)
            break;
    }
    Stop();
    return 1;
}

int RunAsService()
{
    // Before any thread exists, so that only Dispatch ever receives a stop signal.
    BlockStopSignals();
    g_ServiceControl.SetEchoTextEvents(true);
    EnableServiceJournal(true);
    // The login autostart entry belongs to the GUI's user, not to the service.
    g_Settings.SetAutostartSync(false);
    g_ConnectionPool.Init();
    if (!g_ServiceControl.Start()) {
        std::fprintf(stderr, "Tarvixo: the control channel could not listen on 127.0.0.1 "
                             "ports 8001-8020\n");
        return 1;
    }
    g_NTService.Dispatch();
    return 0;
}

bool StartServiceAndWait(const std::string& name)
{
    std::string unit = ServiceUnitName(name);
    RunSystemctl({"start", unit}); // "already running" is fine too
    return IsActive(unit);
}

bool InstallAndStartService(std::string& failedStep, bool* undone)
{
    if (undone)
        *undone = true;
    // Without systemd there is nothing to install into: nothing is touched.
    if (!SystemdIsRunning()) {
        failedStep = "systemd is not running (" + SystemdRunFolder() + " is missing)";
        return false;
    }
    CServiceInstallUndo undo(GetAppDir(), g_NTService.m_serviceName);
    // Administrators run the GUI as themselves: they reach the service's files through the
    // group (without the rights to share them, the service still installs).
    ShareProgramFolderWithGroup(GetAppDir());
    if (g_NTService.Install(failedStep)) {
        if (StartServiceAndWait(GetExeBaseName()))
            return true;
        failedStep = "systemctl start " + ServiceUnitName(GetExeBaseName());
    }
    const bool restored = undo.Undo();
    if (undone)
        *undone = restored;
    return false;
}

int UninstallService() { return g_NTService.Uninstall(); }

bool IsServiceInstalled(const std::string& name)
{
    return RunSystemctl({"cat", ServiceUnitName(name)}) == 0;
}

bool IsOwnServiceInstalled() { return IsServiceInstalled(GetExeBaseName()); }

bool StopWindowsService(const std::string& name)
{
    std::string unit = ServiceUnitName(name);
    if (RunSystemctl({"stop", unit}) != 0)
        return false;
    return !IsActive(unit);
}

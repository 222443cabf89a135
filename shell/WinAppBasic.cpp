#include "shell/WinAppBasic.h"

#include "core/ConnectionPool.h"
#include "core/ProgramHelpers.h"
#include "core/ServiceControl.h"
#include "core/ServiceControlClient.h"
#include "core/TextConvert.h"
#include "platform/AutostartEntry.h"
#include "platform/CrashHandler.h"
#include "platform/IniFile.h"
#include "platform/Thread.h"
#include "shell/ConsoleEventSink.h"
#include "shell/EngineServices.h"
#include "shell/NTService.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

const char* const USAGE_TEXT = "-uninstall: uninstall program\r\n-start: start service\r\n"
                               "-stop: stop service\r\n-restart: restart service\r\n"
                               "-update: update xml data";

namespace {

void (*g_guiExitRequester)() = nullptr;
constexpr int CONNECT_TRIES = 5;
constexpr int COMMAND_PAUSE_MS = 1000;

void RequestGuiExit()
{
    if (g_guiExitRequester)
        g_guiExitRequester();
}

void WaitForInstanceToEnd()
{
    while (CreateInstanceMutex(g_ServiceControlClient) != 0)
        SleepMs(1000);
}

// Connect, send each command (with a pause after each when pause is set), disconnect.
// 0 when every command got its reply, 1 when the engine could not be reached.
int SendOneShotCommands(const std::vector<unsigned>& codes, bool pause)
{
    static CConsoleEventSink sink;
    g_ConnectionPool.Init();
    g_ServiceControlClient.Start(&sink, false);
    for (int i = 0; i < CONNECT_TRIES && !g_ServiceControlClient.IsConnected(); ++i)
        SleepMs(1000);
    bool delivered = g_ServiceControlClient.IsConnected();
    for (unsigned code : codes) {
        // Every command of these modes answers 1; 0 means it was only queued or lost.
        if (g_ServiceControlClient.SendCommand(0, code, 0, 0) == 0)
            delivered = false;
        if (pause)
            SleepMs(COMMAND_PAUSE_MS);
    }
    g_ServiceControlClient.Stop();
    g_ConnectionPool.Shutdown();
    if (!delivered)
        std::fprintf(stderr, "Tarvixo: no engine answered on the control channel\n");
    return delivered ? 0 : 1;
}

} // namespace

std::string JoinCommandLine(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        std::string arg = argv[i];
        if (arg.find(' ') != std::string::npos)
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

void SetGuiExitRequester(void (*requester)())
{
    g_guiExitRequester = requester;
}

int CreateInstanceMutex(CServiceControlClient& client)
{
    return client.InstanceMutex.Acquire(GetExeBaseName() + " is running") ? 0 : 1;
}

int PrepareEngineStart()
{
    g_ServiceControl.SetDispatcher(&EngineDispatcher());
    return 1;
}

int UninstallIfServiceMode()
{
    std::string ini = AppFile(GetExeBaseName() + ".ini");
    if (platform::IniFile::GetProfileInt(ini, "System", "NTService", 0) == 1)
        UninstallService();
    return 1;
}

int HandleServiceSwitches(const std::string& commandLine, int& exitCode)
{
    if (EqualsNoCase(commandLine, "-shutdown")) {
        StopWindowsService("Tarvixo");
        RequestGuiExit();
        WaitForInstanceToEnd();
        exitCode = 0;
        return 0;
    }
    if (EqualsNoCase(commandLine, "-uninstsvr"))
        UninstallService();
    if (!EqualsNoCase(commandLine, "-installsvr"))
        return 1;
    platform::IniFile::WriteProfileString(AppFile("Tarvixo.ini"), "System", "NTService", "1");
    if (InstallAndStartService()) {
        exitCode = 0;
    } else {
        std::fprintf(stderr, "Tarvixo: the system service could not be installed and started\n");
        exitCode = 1;
    }
    return 0;
}

bool CWinAppBasic::InitInstance(const std::string& commandLine, int& exitCode)
{
    exitCode = 0;
    if (!SetUpCrashHandling(commandLine, GetAppDir()))
        return false;
    ConnectionPool::ThreadStartHook = &CCrashHandler::InstallThreadHandlers;
    if (StartsWithNoCase(commandLine, "-upgrade")) {
        // The updater is not part of this program yet.
        std::fprintf(stderr, "Tarvixo: updating is not available in this build\n");
        exitCode = 1;
        return false;
    }
    if (!HandleServiceSwitches(commandLine, exitCode))
        return false;
    if (commandLine == "/?") {
        std::printf("%s\n", USAGE_TEXT);
        return false;
    }
    if (EqualsNoCase(commandLine, "-uninstall")) {
        UninstallIfServiceMode();
        RequestGuiExit();
        exitCode = SendOneShotCommands({CTRL_STOP_SERVICES}, false);
        platform::RemoveAutostartEntry();
        WaitForInstanceToEnd();
        return false;
    }
    if (StartsWithNoCase(commandLine, "-restart")) {
        exitCode = SendOneShotCommands({CTRL_STOP_SERVICES, CTRL_START_SERVICES}, true);
        return false;
    }
    if (EqualsNoCase(commandLine, "-start")) {
        exitCode = SendOneShotCommands({CTRL_START_SERVICES}, true);
        return false;
    }
    if (EqualsNoCase(commandLine, "-stop")) {
        exitCode = SendOneShotCommands({CTRL_STOP_SERVICES}, true);
        return false;
    }
    if (EqualsNoCase(commandLine, "-update")) {
        exitCode = SendOneShotCommands({CTRL_RELOAD_ALL}, true);
        return false;
    }
    CreateInstanceMutex(g_ServiceControlClient);
    if (EqualsNoCase(commandLine, "-service")) {
        PrepareEngineStart();
        exitCode = FinishProcess(RunAsService());
        return false;
    }
    return true;
}

int FinishProcess(int exitCode)
{
    g_ServiceControlClient.Stop();
    if (g_ServiceControl.IsRunning()) {
        g_ServiceControl.StopServices();
        g_ServiceControl.Stop();
    }
    StopAllServices();
    // Handlers notice the stopped services within about a second.
    for (int i = 0; i < 300 && g_ConnectionPool.CountActive(nullptr, 0, 0) > 0; ++i)
        SleepMs(10);
    bool stuck = g_ConnectionPool.CountActive(nullptr, 0, 0) > 0;
    g_ConnectionPool.Shutdown();
    if (stuck) {
        // Destructors must not run under a live handler: end here.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}

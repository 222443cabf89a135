#include "shell/WinAppBasic.h"

#include "core/ConnectionPool.h"
#include "core/ProgramHelpers.h"
#include "core/ProgramVersion.h"
#include "core/ServiceControl.h"
#include "core/ServiceControlClient.h"
#include "core/TextConvert.h"
#include "platform/AutostartEntry.h"
#include "platform/CrashHandler.h"
#include "platform/ExecutablePath.h"
#include "platform/FileStateSnapshot.h"
#include "platform/IniFile.h"
#include "platform/InstanceLock.h"
#include "platform/Systemctl.h"
#include "platform/Thread.h"
#include "shell/CommandLine.h"
#include "shell/ConsoleEventSink.h"
#include "shell/EngineServices.h"
#include "shell/NTService.h"
#include "shell/Updater.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

const char* const USAGE_TEXT = "-uninstall: uninstall program\r\n-start: start service\r\n"
                               "-stop: stop service\r\n-restart: restart service\r\n"
                               "-update: update xml data";

namespace {

void (*g_guiExitRequester)() = nullptr;
// The waits of a one-shot switch add up to less than 15 s in the worst case (-restart: 4 s to
// connect, then two commands of at most 4 s each with a pause of 1 s after each).
constexpr int CONNECT_TRIES = 4;
constexpr int COMMAND_PAUSE_MS = 1000;
constexpr int ONE_SHOT_REPLY_TIMEOUT_MS = 4000;
constexpr int INSTANCE_END_WAIT_MS = 6000;
// Room for the reasons of every service that could not start.
constexpr std::uint64_t FAILURE_REPLY_CHARS = 64 * 1024;

void RequestGuiExit()
{
    if (g_guiExitRequester)
        g_guiExitRequester();
}

std::string InstanceName() { return GetExeBaseName() + " is running"; }

// true when another process (engine or GUI) of this program runs; takes nothing.
bool IsInstanceRunning()
{
    CInstanceLock probe;
    return probe.Acquire(InstanceName()) == 0;
}

// true once no other instance runs, false when one still does after the bounded wait.
bool WaitForInstanceToEnd(int timeoutMs)
{
    for (int waited = 0; IsInstanceRunning(); waited += 100) {
        if (waited >= timeoutMs)
            return false;
        SleepMs(100);
    }
    return true;
}

// Commands after which the engine says why a switched-on service is not running.
bool RepliesWithStartFailures(unsigned code)
{
    return code == CTRL_START_SERVICES || code == CTRL_RELOAD_ALL;
}

// Connect, send each command (with a pause after each when pause is set), disconnect.
// 0 when every command got its reply and every switched-on service runs; 1 when the engine
// could not be reached or a service could not start (its reason, as in the journal, goes to
// standard error). Never starts the system service: a switch that finds no engine says so.
int SendOneShotCommands(const std::vector<unsigned>& codes, bool pause)
{
    if (!IsInstanceRunning()) {
        std::fprintf(stderr,
                     "Tarvixo: no engine is running (start it with \"systemctl start "
                     "%s\" or \"%s -service\")\n",
                     ServiceUnitName(GetExeBaseName()).c_str(), GetExeBaseName().c_str());
        return EXIT_FAILED;
    }
    static CConsoleEventSink sink;
    g_ConnectionPool.Init();
    g_ServiceControlClient.SetServiceStarter(nullptr);
    g_ServiceControlClient.SetReplyTimeoutMs(ONE_SHOT_REPLY_TIMEOUT_MS);
    g_ServiceControlClient.Start(&sink, false);
    for (int i = 0; i < CONNECT_TRIES && !g_ServiceControlClient.IsConnected(); ++i)
        SleepMs(1000);
    bool delivered = g_ServiceControlClient.IsConnected();
    std::string failures;
    for (unsigned code : codes) {
        if (!delivered)
            break;
        // Every command of these modes answers 1; 0 means it was only queued or lost.
        const bool askWhy = RepliesWithStartFailures(code);
        std::string reply;
        if (g_ServiceControlClient.SendCommand(askWhy ? CTRL_ID_QUERY_TEXT : 0, code,
                                               askWhy ? FAILURE_REPLY_CHARS : 0, 0, nullptr,
                                               askWhy ? &reply : nullptr) == 0)
            delivered = false;
        if (askWhy)
            failures = reply;
        if (pause)
            SleepMs(COMMAND_PAUSE_MS);
    }
    g_ServiceControlClient.Stop();
    g_ConnectionPool.Shutdown();
    if (!delivered) {
        std::fprintf(stderr, "Tarvixo: no engine answered on the control channel\n");
        return EXIT_FAILED;
    }
    if (!failures.empty()) {
        const std::string text =
            "Tarvixo: a service that is switched on is not running:\n" + failures;
        std::fwrite(text.data(), 1, text.size(), stderr);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

// Ends every running instance: the unit through systemd, a GUI through its requester, any other
// engine through the control channel. EXIT_DONE once none runs.
int EndRunningInstance()
{
    if (!IsInstanceRunning())
        return EXIT_DONE;
    if (g_guiExitRequester) {
        RequestGuiExit();
        if (WaitForInstanceToEnd(1000))
            return EXIT_DONE;
    }
    SendOneShotCommands({CTRL_SHUTDOWN_ENGINE}, false);
    if (WaitForInstanceToEnd(INSTANCE_END_WAIT_MS))
        return EXIT_DONE;
    std::fprintf(stderr, "Tarvixo: the running engine did not end within %d s\n",
                 INSTANCE_END_WAIT_MS / 1000);
    return EXIT_FAILED;
}

int Shutdown()
{
    StopWindowsService(GetExeBaseName());
    return EndRunningInstance();
}

int Uninstall()
{
    UninstallIfServiceMode();
    int exitCode = EndRunningInstance();
    platform::RemoveAutostartEntry();
    if (platform::AutostartEntryExists()) {
        std::fprintf(stderr, "Tarvixo: the login autostart entry could not be removed\n");
        exitCode = EXIT_FAILED;
    }
    return exitCode;
}

int InstallServiceSwitch()
{
    if (!SystemdIsRunning()) {
        const char* home = std::getenv("TARVIXO_HOME");
        const std::string homeNote =
            home && *home ? std::string(" with TARVIXO_HOME=") + home + " in its environment"
                          : std::string();
        std::fprintf(stderr,
                     "Tarvixo: systemd is not running on this host (%s is missing), so no system "
                     "service can be installed; nothing was changed.\n"
                     "Under another supervisor, run the engine in the foreground as \"%s "
                     "-service\"%s: it logs to standard error and stops on SIGTERM.\n",
                     SystemdRunFolder().c_str(), platform::GetExecutablePath().c_str(),
                     homeNote.c_str());
        return EXIT_FAILED;
    }
    // The file as it was, so that a failed install leaves it so (or absent).
    const std::string ini = AppFile("Tarvixo.ini");
    platform::FileStateSnapshot settingsFile;
    settingsFile.Record(platform::IniFile::LockFilePath(ini));
    settingsFile.Record(ini, true);
    platform::IniFile::WriteProfileString(ini, "System", "NTService", "1");
    std::string failedStep;
    bool undone = true;
    if (InstallAndStartService(failedStep, &undone))
        return EXIT_DONE;
    undone = settingsFile.Restore() && undone;
    const std::string unit = ServiceUnitName(GetExeBaseName());
    std::fprintf(stderr,
                 "Tarvixo: the system service could not be installed and started (%s "
                 "failed); %s.\n",
                 failedStep.c_str(),
                 undone ? "everything it had changed was put back"
                        : "some of what it had changed could not be put back");
    if (failedStep.rfind("systemctl start", 0) == 0)
        std::fprintf(stderr,
                     "The engine did not start under systemd: \"journalctl -u %s\" shows why.\n",
                     unit.c_str());
    else
        std::fprintf(stderr, "\"systemctl status\" and \"journalctl -xe\" show why.\n");
    return EXIT_FAILED;
}

int UninstallServiceSwitch()
{
    if (UninstallService())
        return EXIT_DONE;
    std::fprintf(stderr, "Tarvixo: systemd could not be reached to remove the unit\n");
    return EXIT_FAILED;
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

void SetGuiExitRequester(void (*requester)()) { g_guiExitRequester = requester; }

int CreateInstanceMutex(CServiceControlClient& client)
{
    return client.InstanceMutex.Acquire(InstanceName()) ? 0 : 1;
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

bool CWinAppBasic::InitInstance(const std::string& commandLine, int& exitCode)
{
    exitCode = EXIT_DONE;
    if (!SetUpCrashHandling(commandLine, GetAppDir()))
        return false;
    ConnectionPool::ThreadStartHook = &CCrashHandler::InstallThreadHandlers;
    switch (ParseCommandSwitch(commandLine)) {
    case CommandSwitch::None: break;
    case CommandSwitch::Help:
        // "/?" has always printed the short usage text; the full list follows it.
        if (commandLine == "/?") {
            std::string usage = USAGE_TEXT;
            std::erase(usage, '\r');
            std::printf("%s\n\n", usage.c_str());
        }
        std::fputs(CommandLineHelpText().c_str(), stdout);
        return false;
    case CommandSwitch::Version: std::printf("Tarvixo %s\n", TARVIXO_VERSION_TEXT); return false;
    case CommandSwitch::Unknown:
        std::fprintf(stderr, "Tarvixo: unknown switch \"%s\"\n%s", commandLine.c_str(),
                     CommandLineHelpText().c_str());
        exitCode = EXIT_UNKNOWN_SWITCH;
        return false;
    case CommandSwitch::Upgrade: {
        std::vector<std::string> args{GetExeBaseName()};
        for (std::string& arg : SplitCommandLine(commandLine))
            args.push_back(std::move(arg));
        // -1 (not an updater's command line) is a switch this program does not know.
        const int result = RunUpdater(args);
        exitCode = result < 0 ? EXIT_UNKNOWN_SWITCH : (result == 1 ? EXIT_DONE : EXIT_FAILED);
        return false;
    }
    case CommandSwitch::Shutdown: exitCode = Shutdown(); return false;
    case CommandSwitch::UninstallService: exitCode = UninstallServiceSwitch(); return false;
    case CommandSwitch::InstallService: exitCode = InstallServiceSwitch(); return false;
    case CommandSwitch::Uninstall: exitCode = Uninstall(); return false;
    case CommandSwitch::Restart:
        exitCode = SendOneShotCommands({CTRL_STOP_SERVICES, CTRL_START_SERVICES}, true);
        return false;
    case CommandSwitch::Start:
        exitCode = SendOneShotCommands({CTRL_START_SERVICES}, true);
        return false;
    case CommandSwitch::Stop:
        exitCode = SendOneShotCommands({CTRL_STOP_SERVICES}, true);
        return false;
    case CommandSwitch::Update:
        exitCode = SendOneShotCommands({CTRL_RELOAD_ALL}, true);
        return false;
    case CommandSwitch::Service:
        CreateInstanceMutex(g_ServiceControlClient);
        PrepareEngineStart();
        exitCode = FinishProcess(RunAsService());
        return false;
    }
    CreateInstanceMutex(g_ServiceControlClient);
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

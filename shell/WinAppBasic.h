#pragma once
// The start of every process of the program: decides from the command line whether it is a
// dump writer, the updater, a one-shot control command, the engine service, or the GUI. Runs
// before any GUI object exists, so the headless modes never need a display.
#include <string>

class CServiceControlClient;

class CWinAppBasic {
public:
    virtual ~CWinAppBasic() = default;
    // true: go on with the GUI start. false: the process ends with exitCode.
    virtual bool InitInstance(const std::string& commandLine, int& exitCode);
};

// argv[1..] joined by single blanks; an argument holding a blank is quoted.
std::string JoinCommandLine(int argc, char** argv);
int UninstallIfServiceMode();
// 1 when another process holds the instance lock (or it cannot be taken), 0 when this one does.
int CreateInstanceMutex(CServiceControlClient& client);
// Hook just before the engine starts in this process. 1.
int PrepareEngineStart();
// Tells a running GUI to leave and waits until it has (installed by the GUI's start-up).
void SetGuiExitRequester(void (*requester)());
// The usage text of "/?".
extern const char* const USAGE_TEXT;
// Ends an engine-hosting or client process in order: control client, services, control
// server, pool. Returns exitCode, or ends the process at once when a thread would not stop.
int FinishProcess(int exitCode);

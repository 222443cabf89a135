#pragma once
// A fault in any thread ends the process with exit code 1 after a second instance of the
// program ("<program> -dump -p <pid> -e <context> -t <tid>") has written a core file of it into
// the "dump" folder with gdb. SIGTERM and SIGINT are not faults: they are the orderly stop.
#include <string>

class CCrashHandler {
public:
    virtual ~CCrashHandler() = default;

    // Fault signals (SEGV, BUS, ILL, FPE, ABRT), terminate and allocation failure; SIGPIPE
    // ignored. The unhandled-exception filter has no counterpart; the flag is kept for callers.
    static void InstallProcessHandlers(bool filter);
    // Gives the calling thread an alternate signal stack, so a stack overflow is reported too.
    static void InstallThreadHandlers();
    // Starts the dump writer, waits for it (at most two minutes) and ends the process.
    [[noreturn]] static void ReportCrash(void* context);

    // The program started as dump writer; the running program unless a test names another.
    static void SetWriterProgram(const std::string& path);
    // Folder the writer runs in and the program folder handed to it (TARVIXO_HOME).
    static void SetProgramFolder(const std::string& folder);
};

// First step of every start: "-dump..." writes the dump and returns 0 (end the process);
// otherwise installs the handlers and returns 1.
int SetUpCrashHandling(const std::string& commandLine, const std::string& programFolder);
// Installs the process and thread handlers; returns 1.
int InstallCrashHandlers();
// The dump-writer mode. 1 written, 0 not (the file then says why, when it could be created).
int WriteCrashDump(const std::string& commandLine, const std::string& programFolder);
// 1 when this process may read other processes' memory and descriptors (CAP_SYS_PTRACE).
int EnableDebugPrivilege();
// The system's text for an error number ("" when it has none).
std::string FormatErrorText(int code);
// "Linux 6.1  x64, PageSize 4096" (for trace points).
std::string GetSystemDescription();

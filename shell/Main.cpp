// Tarvixo: the proxy engine and its tray GUI in one program. The mode is decided before any
// GUI object exists: "-service" and the one-shot switches run without a display.
#include <cstdio>

#include "platform/MemoryTuning.h"
#include "shell/WinAppBasic.h"

int main(int argc, char** argv)
{
    platform::LimitMallocArenas();
    CWinAppBasic app;
    int exitCode = 0;
    if (!app.InitInstance(JoinCommandLine(argc, argv), exitCode))
        return exitCode;
    std::fprintf(stderr, "Tarvixo: this build has no GUI; run \"Tarvixo -service\" for the "
                         "engine, or \"Tarvixo /?\" for the command-line switches\n");
    return 1;
}

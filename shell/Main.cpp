// Tarvixo: the proxy engine and its tray GUI in one program. The mode is decided before any
// GUI object exists: "-service" and the one-shot switches run without a display, and without
// loading the GUI module at all.
#include "platform/MemoryTuning.h"
#include "shell/GuiInstanceLink.h"
#include "shell/GuiPart.h"
#include "shell/Updater.h"
#include "shell/WinAppBasic.h"

int main(int argc, char** argv)
{
    platform::LimitMallocArenas();
    // "-shutdown" and "-uninstall" end the running GUIs of this program through their link.
    SetGuiExitRequester([] { RequestRunningGuisToExit(); });
    // The updater shows windows only when a display is there and it has something to show.
    SetUpdaterUiFactory([&argc, argv] { return MakeGuiPartUpdaterUi(argc, argv); });
    CWinAppBasic app;
    int exitCode = 0;
    if (!app.InitInstance(JoinCommandLine(argc, argv), exitCode))
        return exitCode;
    return RunGuiPart(argc, argv);
}

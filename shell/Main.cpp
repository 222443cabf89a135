// Tarvixo: the proxy engine and its tray GUI in one program. The mode is decided before any
// GUI object exists: "-service" and the one-shot switches run without a display.
#include <QProcess>

#include "gui/main/GuiUpdaterUi.h"
#include "gui/main/MainWindowPorts.h"
#include "platform/MemoryTuning.h"
#include "shell/GuiInstanceLink.h"
#include "shell/GuiStart.h"
#include "shell/Updater.h"
#include "shell/WinAppBasic.h"

int main(int argc, char** argv)
{
    platform::LimitMallocArenas();
    // "-shutdown" and "-uninstall" end the running GUIs of this program through their link.
    SetGuiExitRequester([] { RequestRunningGuisToExit(); });
    // The updater shows windows only when a display is there and it has something to show.
    SetUpdaterUiFactory([&argc, argv] { return MakeGuiUpdaterUi(argc, argv); });
    CWinAppBasic app;
    int exitCode = 0;
    if (!app.InitInstance(JoinCommandLine(argc, argv), exitCode))
        return exitCode;
    // Only the program itself can power the machine off (the scheduled shutdown); inhibitors
    // are ignored as a forced shutdown does, and polkit decides whether the user may.
    MainPorts().PowerOff = [] {
        QProcess::startDetached(QStringLiteral("systemctl"),
                                {QStringLiteral("poweroff"), QStringLiteral("-i")});
    };
    return RunGuiApplication(argc, argv);
}

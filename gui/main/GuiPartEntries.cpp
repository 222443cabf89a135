// The entries by which the program runs its GUI module (see shell/GuiPartEntry.h).
#include <QProcess>

#include "gui/main/GuiUpdaterUi.h"
#include "gui/main/MainWindowPorts.h"
#include "shell/GuiPartEntry.h"
#include "shell/GuiStart.h"

extern "C" int TarvixoGuiRun(int argc, char** argv)
{
    // Only the program itself can power the machine off (the scheduled shutdown); inhibitors
    // are ignored as a forced shutdown does, and polkit decides whether the user may.
    MainPorts().PowerOff = [] {
        QProcess::startDetached(QStringLiteral("systemctl"),
                                {QStringLiteral("poweroff"), QStringLiteral("-i")});
    };
    return RunGuiApplication(argc, argv);
}

extern "C" std::unique_ptr<IUpdaterUi> TarvixoGuiUpdaterUi(int& argc, char** argv)
{
    return MakeGuiUpdaterUi(argc, argv);
}

// The names the program looks up must be these functions'.
static_assert(std::is_same_v<decltype(&TarvixoGuiRun), GuiRunEntry>);
static_assert(std::is_same_v<decltype(&TarvixoGuiUpdaterUi), GuiUpdaterUiEntry>);

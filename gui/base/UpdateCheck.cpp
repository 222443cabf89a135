/*
 * Reads the update server's address from the program's own .ini file at each call and passes it to
 * the StartUpdater hook. With no address the updater is not started, and only mode 0 tells the
 * user.
 */
#include "gui/base/UpdateCheck.h"

#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "gui/base/GuiHooks.h"
#include "platform/IniFile.h"
#include "shell/NTService.h"
#include "shell/Updater.h"

QString UpdateServerUrl()
{
    return QString::fromStdString(platform::IniFile::GetProfileString(
        AppFile(GetExeBaseName() + ".ini"), "System", "UpdateUrl", ""));
}

void StartUpdateCheck(QWidget* owner, int mode, const QString& productName)
{
    const QString url = UpdateServerUrl();
    if (url.isEmpty()) {
        if (mode == 0)
            AppMessageBox(owner, QString::fromStdString(Translate(UPDATE_TEXT_NO_SERVER)),
                          BOX_OK | BOX_ICON_INFORMATION);
        return;
    }
    Hooks().StartUpdater(mode, productName, url);
}

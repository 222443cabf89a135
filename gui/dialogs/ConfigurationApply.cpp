/*
 * Opens the options dialog and carries an accepted configuration on in a fixed order: save, reload
 * in the engine, apply the services, then switch the engine mode. A failed save ends the chain,
 * though the dialog's result stays Accepted.
 */
#include "gui/dialogs/ConfigurationApply.h"

#include "core/Language.h"
#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/DlgOption.h"
#include "gui/dialogs/EngineModeSwitch.h"

int RunConfigurationDialog(QWidget* parent)
{
    CDlgOption dialog(parent);
    const int result = dialog.exec();
    if (result == QDialog::Accepted && ApplyConfiguration(parent))
        SwitchEngineMode(parent, dialog.NtService());
    return result;
}

bool ApplyConfiguration(QWidget* owner)
{
    // CheckAdminPassword lets a verified session pass, so protection just turned on in the dialog
    // does not ask at the next action.
    g_Settings.Modify([](SettingsData& data) { data.PasswordVerified = 1; });
    if (!g_Settings.Save()) {
        AppMessageBox(owner,
                      QString::fromStdString(Translate("The settings could not be saved.")) +
                          QStringLiteral("\n") +
                          QString::fromStdString(g_Settings.GetLastSaveError()),
                      BOX_OK | BOX_ICON_ERROR);
        return false;
    }
    EngineLink().ReloadSettings();
    EngineLink().ApplyServices();
    return true;
}

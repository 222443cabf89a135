#include "gui/dialogs/AdminPasswordGate.h"

#include "core/Settings.h"
#include "gui/dialogs/DlgLogin.h"

bool CheckAdminPassword()
{
    const auto settings = g_Settings.Snapshot();
    if (!settings->PasswordProtect || settings->PasswordVerified)
        return true;
    // No owner: the main window may be in the tray when a protected action is asked for.
    CDlgLogin login;
    return login.exec() == QDialog::Accepted;
}

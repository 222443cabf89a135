/*
 * Passes the set of translated windows and a per-window callback to SwitchLanguage.
 */
#include "gui/base/LanguageSwitch.h"

#include "core/Language.h"
#include "gui/base/DlgBasic.h"
#include "gui/base/WindowTranslation.h"

void SwitchOpenWindowsLanguage(const QString& code)
{
    SwitchLanguage(TranslatedWindows(), code, [](QWidget* window) {
        // Dialogs go through the virtual call so that subclasses can renew their own texts; other
        // windows keep their earlier tooltip choice.
        if (auto* dialog = qobject_cast<CDlgBasic*>(window))
            dialog->OnLanguageChanged();
        else
            TranslateWindow(window, IsTranslatedWithTooltips(window));
    });
}

void SetOpenWindowsLanguageByName(const QString& name)
{
    const std::string code = GetLanguageCodeByName(name.toStdString());
    SwitchOpenWindowsLanguage(QString::fromStdString(code));
    SetCurrentLanguageCode(code);
}

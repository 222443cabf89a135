/*
 * Runs the update as one sequence of question, list and files, with every message going through
 * the hooked message box. A missing list ends it at once, while a missing file is only remembered,
 * so the remaining languages are still tried before the outcome is told.
 */
#include "gui/base/LanguageFilesUpdate.h"

#include <QComboBox>

#include <string>
#include <vector>

#include "core/Language.h"
#include "core/LanguageUpdate.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/WindowTranslation.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

} // namespace

bool UpdateLanguageFiles(QWidget* owner, const QString& productName, QComboBox* combo)
{
    if (AppMessageBox(owner, Tr("Do you want to update language?"),
                      BOX_YES_NO | BOX_ICON_QUESTION) != BOX_ANSWER_YES)
        return false;
    if (!DownloadLanguageList(LanguageListUrl(productName.toStdString()))) {
        AppMessageBox(owner, Tr("Update language failed!"), BOX_OK);
        return false;
    }
    // Cleared only once the list has arrived, so a refusal or a failed list leaves the old entries
    // in place.
    if (combo)
        combo->clear();
    std::vector<std::string> names;
    GetLanguageNames(names);
    bool allArrived = true;
    for (const std::string& name : names) {
        if (!DownloadLanguageFile(GetLanguageCodeByName(name))) {
            allArrived = false;
            continue;
        }
        if (combo)
            combo->addItem(QString::fromStdString(name));
    }
    SelectCurrentLanguage(combo);
    // One failed file is enough for the failure message, even though the combo box already offers
    // the languages that did arrive.
    if (!allArrived) {
        AppMessageBox(owner, Tr("Update language failed!"), BOX_OK);
        return false;
    }
    AppMessageBox(owner, Tr("Update language successfully!"), BOX_OK | BOX_ICON_INFORMATION);
    return true;
}

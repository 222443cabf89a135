/*
 * Checks a dialog's number field and puts the user back into it when the check fails.
 */
#include "gui/dialogs/AdvPage.h"

#include <QLineEdit>

#include "core/Language.h"
#include "gui/base/GuiHooks.h"

bool CheckIntegerEdit(QWidget* owner, QLineEdit* edit, int lowest, int highest)
{
    bool ok = false;
    // Empty text and numbers beyond int leave ok false; surrounding spaces pass, so callers must
    // trim too.
    const int value = edit->text().trimmed().toInt(&ok);
    if (ok && value >= lowest && value <= highest)
        return true;
    edit->setFocus();
    edit->selectAll();
    AppMessageBox(owner, QString::fromStdString(Translate("Please enter an integer.")),
                  BOX_OK | BOX_ICON_WARNING);
    return false;
}

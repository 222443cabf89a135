#include "gui/base/DlgBasic.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>

#include "core/ProgramHelpers.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/GuiResources.h"
#include "gui/base/WindowTranslation.h"

CDlgBasic::CDlgBasic(QWidget* parent) : QDialog(parent) { InitGuiResources(); }

void CDlgBasic::OnInitDialog()
{
    TranslateWindow(this, true);
    m_anchor.Attach(this);
    ConnectCommandButtons();
    // Plain buttons: the style's stock pictures do not match the program's icons.
    for (QDialogButtonBox* box : findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons())
            button->setIcon(QIcon());
    }
}

void CDlgBasic::ConnectCommandButtons()
{
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        const int id = GetControlId(button);
        // A button box's OK and Cancel already reach accept and reject.
        if (id == 0 || qobject_cast<QDialogButtonBox*>(button->parentWidget()))
            continue;
        connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
}

void CDlgBasic::OnLanguageChanged() { TranslateWindow(this, true); }

bool CDlgBasic::IsCommandEnabled(int commandId)
{
    if (commandId == ID_START)
        return EngineLink().GetState() == 0;
    if (commandId == ID_STOP)
        return EngineLink().GetState() != 0;
    return true;
}

bool CDlgBasic::OnCommand(int commandId)
{
    // Buttons 1 and 2 close the dialog unless the dialog handles them itself.
    if (commandId == ID_OK) {
        accept();
        return true;
    }
    if (commandId == ID_CANCEL) {
        reject();
        return true;
    }
    return false;
}

void CDlgBasic::AttachMenu(QMenu* menu)
{
    if (!menu)
        return;
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        bool ok = false;
        const int id = action->data().toInt(&ok);
        if (ok && id != 0)
            OnCommand(id);
    });
}

void CDlgBasic::UpdateMenu(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // An entry that opens a submenu is never greyed; its items are updated when it opens.
        if (action->menu()) {
            action->setEnabled(true);
            continue;
        }
        action->setEnabled(true);
        UpdateCommand(action);
        bool ok = false;
        const int id = action->data().toInt(&ok);
        if (ok && id != 0 && !IsCommandEnabled(id))
            action->setEnabled(false);
    }
}

void CDlgBasic::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CDlgBasic::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    m_anchor.Resize(true);
}

void CDlgBasic::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only clicks that no control took arrive here: the dialog's own background.
    if (event->button() == Qt::LeftButton)
        ShellOpen(QString::fromStdString(GetAppDir()) + "/");
    QDialog::mouseDoubleClickEvent(event);
}

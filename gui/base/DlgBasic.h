#pragma once
// The base of every dialog. A subclass builds its form from its .ui file in its constructor;
// when the dialog is first shown, OnInitDialog translates it (with tooltips for texts of
// several lines) and attaches the anchor, and a subclass override registers its anchored
// controls after calling the base.
//
// Commands: a button that carries a "controlId" and every menu action whose data() is a
// command number arrive at OnCommand; buttons 1 (OK, Close) and 2 (Cancel) end the dialog
// through accept and reject unless a subclass's OnCommand takes them first. Menus attached with
// AttachMenu grey the commands for which IsCommandEnabled says no, each time they open.
#include <QDialog>

#include "gui/base/DialogAnchor.h"

class QMenu;
class QAction;

class CDlgBasic : public QDialog {
    Q_OBJECT
public:
    explicit CDlgBasic(QWidget* parent = nullptr);

    // Start only while the engine's services are stopped (or the engine cannot be asked),
    // Stop only while they run; everything else always. One command to the engine each.
    virtual bool IsCommandEnabled(int commandId);
    // True when the command was handled. ID_OK accepts and ID_CANCEL rejects the dialog.
    virtual bool OnCommand(int commandId);

    // The menu's actions are greyed by IsCommandEnabled before it opens, and its chosen
    // actions arrive at OnCommand.
    void AttachMenu(QMenu* menu);
    // Brings the menu's actions up to date as AttachMenu does when it opens.
    void UpdateMenu(QMenu* menu);

    // The program's language changed while the dialog is open (or hidden after its first
    // showing): its texts in the new language. Subclasses add the texts they made themselves.
    virtual void OnLanguageChanged();

    DialogAnchor& Anchor() { return m_anchor; }
    bool IsInitialised() const { return m_initialised; }

protected:
    virtual void OnInitDialog();
    // A command-update handler for one action before IsCommandEnabled is asked.
    virtual void UpdateCommand(QAction* action) { (void)action; }

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ConnectCommandButtons();

    DialogAnchor m_anchor;
    bool m_initialised = false;
};

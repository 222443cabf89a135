/*
 * Holds one table of replaceable functions and routes the windows' outside actions through it.
 * Hooks() builds the table from RealHooks on first use, and the short functions at the end look
 * the entry up on every call, so a replacement takes effect at once. The shortcuts call their
 * entry without testing it, so a replaced hook must never be left empty.
 */
#include "gui/base/GuiHooks.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QUrl>

#include "core/Language.h"
#include "core/ServiceControlClient.h"
#include "gui/base/EngineLink.h"
#include "gui/base/MessageBoxSetup.h"
#include "gui/base/PopupSender.h"
#include "shell/Updater.h"

namespace {

int RealMessageBox(QWidget* owner, const QString& text, const QString& caption, int flags)
{
    // The box lives on the stack for one question: exec returns only after it is closed, and its
    // result is then mapped to the answer values.
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    // Texts may come from outside (an engine message, the update service): never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    SetUpMessageBox(box, flags);
    return MessageBoxAnswer(box.exec());
}

bool RealShellOpen(const QString& target)
{
    // A leading slash marks a local path. Parsed as a URL, a folder such as "/data/a#b" would lose
    // "#b" to the fragment; fromLocalFile keeps it in the path.
    const QUrl url = target.startsWith('/') ? QUrl::fromLocalFile(target) : QUrl(target);
    return QDesktopServices::openUrl(url);
}

QString RealChooseFolder(QWidget* owner, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

QString RealSaveFileName(QWidget* owner, const QString& proposedPath, const QString& filter,
                         const QString& defaultSuffix, QString* selectedFilter)
{
    QFileDialog dialog(owner, QString(), proposedPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Appended by the dialog when the typed name has no extension.
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(proposedPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // Written only after acceptance, so a cancelled dialog leaves the caller's variable untouched.
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

GuiHooks RealHooks()
{
    GuiHooks hooks;
    hooks.MessageBox = &RealMessageBox;
    hooks.ShellOpen = &RealShellOpen;
    hooks.IsSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Each call makes a new link object, but all of them send through the same global client.
    hooks.Engine = std::make_shared<CEngineLink>(g_ServiceControlClient);
    hooks.StartUpdater = [](int mode, const QString& productName, const QString& updateUrl) {
        return LaunchUpdater(static_cast<UpdaterMode>(mode), productName.toStdString(),
                             updateUrl.toStdString());
    };
    hooks.ChooseFolder = &RealChooseFolder;
    hooks.SaveFileName = &RealSaveFileName;
    hooks.Now = [] { return std::time(nullptr); };
    hooks.OpenFileName = [](QWidget* owner, const QString& proposed, const QString& filter,
                            QString* selectedFilter) {
        return QFileDialog::getOpenFileName(owner, QString(), proposed, filter, selectedFilter);
    };
    hooks.SendPopup = [](const QString& receiver, const QString& text) {
        return CPopupSender().Send(receiver, text);
    };
    return hooks;
}

} // namespace

GuiHooks& Hooks()
{
    // Built on first call rather than at program start, so it does not depend on the
    // initialisation order of globals in other source files.
    static GuiHooks hooks = RealHooks();
    return hooks;
}

// Assigns into the existing table, so references from Hooks() stay valid, but the previous Engine
// is released and is destroyed unless someone else shares it.
void ResetGuiHooks() { Hooks() = RealHooks(); }

int AppMessageBox(QWidget* owner, const QString& text, int flags)
{
    // Translated on every call, so the caption follows a language change.
    const QString caption = QString::fromStdString(Translate("Tarvixo"));
    return Hooks().MessageBox(owner, text, caption, flags);
}

bool ShellOpen(const QString& target) { return Hooks().ShellOpen(target); }

// The reference is good only while the hook holds this link; fetch it anew for each use instead of
// storing it.
IEngineLink& EngineLink() { return *Hooks().Engine; }

QString ChooseFolder(QWidget* owner, const QString& title, const QString& start)
{
    return Hooks().ChooseFolder(owner, title, start);
}

QString AskSaveFileName(QWidget* owner, const QString& proposedPath, const QString& filter,
                        const QString& defaultSuffix, QString* selectedFilter)
{
    return Hooks().SaveFileName(owner, proposedPath, filter, defaultSuffix, selectedFilter);
}

std::time_t GuiNow() { return Hooks().Now(); }

bool SendPopupMessage(const QString& receiver, const QString& text)
{
    return Hooks().SendPopup(receiver, text);
}

QString GetOpenFileName(QWidget* owner, const QString& proposed, const QString& filter,
                        QString* selectedFilter)
{
    return Hooks().OpenFileName(owner, proposed, filter, selectedFilter);
}

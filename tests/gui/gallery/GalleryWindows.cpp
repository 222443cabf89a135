// Every window of the GUI as scripts/screenshots.sh shows it. A new window adds one entry:
// a file name and a function that builds the window in the state a person should look at
// (filled with typical data, not yet shown).
#include "gui/gallery/GalleryWindows.h"

#include <QApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QSplashScreen>

#include "core/Language.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/MessageBoxDelay.h"
#include "gui/base/MessageBoxSetup.h"
#include "gui/dialogs/DlgLogin.h"
#include "gui/main/DlgUpdateProgress.h"
#include "gui/main/TarvixoDlg.h"
#include "gui/main/WndSplash.h"
#include "shell/SharedProgramFolder.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// The main window without a control client: the gallery has no engine.
class GalleryMainWindow : public CTarvixoDlg {
protected:
    void StartEngineLink() override {}
};

} // namespace

std::vector<GalleryWindow> GalleryWindows()
{
    return {
        {"splash",
         [] {
             CWndSplash::EnableSplashScreen(true);
             CWndSplash::ShowSplashScreen(nullptr);
             for (QWidget* widget : QApplication::topLevelWidgets())
                 if (auto* splash = qobject_cast<QSplashScreen*>(widget))
                     return static_cast<QWidget*>(splash);
             return static_cast<QWidget*>(nullptr);
         },
         false},
        {"main-window",
         [] {
             auto* window = new GalleryMainWindow;
             window->resize(640, 400);
             return static_cast<QWidget*>(window);
         }},
        {"main-window-update-notice",
         [] {
             auto* window = new GalleryMainWindow;
             window->resize(640, 400);
             window->ShowUpdateNotice(Tr("New version available!"));
             return static_cast<QWidget*>(window);
         }},
        {"update-progress",
         [] {
             auto* window = new CDlgUpdateProgress(QStringLiteral("Tarvixo Update"));
             window->SetRange(0, 100);
             window->SetPos(40);
             return static_cast<QWidget*>(window);
         }},
        {"update-question",
         [] {
             auto* box = new QMessageBox;
             box->setWindowTitle(QStringLiteral("Tarvixo Update"));
             box->setTextFormat(Qt::PlainText);
             box->setText(QStringLiteral("Tarvixo ") + Tr("New version available. Upgrade now?") +
                          QStringLiteral("\nFaster lists.\nFewer clicks."));
             SetUpMessageBox(*box, BOX_YES_NO | BOX_ICON_QUESTION | BOX_TOPMOST);
             return static_cast<QWidget*>(box);
         }},
        {"login", [] { return static_cast<QWidget*>(new CDlgLogin); }},
        {"message-box-delay",
         [] {
             auto* box = new CMessageBoxDelay;
             box->Prepare(Tr("Cannot connect to the control service."),
                          Tr("Control Service Startup Error"), 10, true,
                          BOX_OK | BOX_ICON_WARNING);
             return static_cast<QWidget*>(box);
         }},
        {"stop-question",
         [] {
             auto* box = new CMessageBoxDelay;
             box->Prepare(Tr("Do you want to stop?"), Tr("Tarvixo"), 10, false,
                          BOX_YES_NO | BOX_ICON_QUESTION | BOX_DEFAULT_SECOND);
             return static_cast<QWidget*>(box);
         }},
        {"control-secret-advice",
         [] {
             auto* box = new QMessageBox;
             box->setWindowTitle(Tr("Tarvixo"));
             box->setText(QString::fromStdString(
                 FormatControlSecretAdvice("/opt/tarvixo/Control.key")));
             SetUpMessageBox(*box, BOX_OK | BOX_ICON_WARNING);
             return static_cast<QWidget*>(box);
         }},
    };
}

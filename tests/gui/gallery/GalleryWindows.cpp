// Every window of the GUI as scripts/screenshots.sh shows it. A new window adds one entry:
// a file name and a function that builds the window in the state a person should look at
// (filled with typical data, not yet shown).
#include "gui/gallery/GalleryWindows.h"

#include <QApplication>
#include <QListWidget>
#include <QSplashScreen>

#include "core/Language.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/MessageBoxDelay.h"
#include "gui/base/MessageBoxSetup.h"
#include "core/Settings.h"
#include "gui/dialogs/DlgAAdvanced.h"
#include "gui/dialogs/DlgAdvDial.h"
#include "gui/dialogs/DlgAdvanced.h"
#include "gui/dialogs/DlgLogin.h"
#include "gui/dialogs/DlgMap.h"
#include "gui/dialogs/DlgOption.h"
#include "gui/dialogs/WebCacheInfo.h"
#include "platform/NetAddress.h"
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

// A host with a LAN and a second network, dial-up peers and a filled cache, so the
// configuration windows show typical choices.
void UseTypicalHost()
{
    CDlgOption::SetHostAddressSource([] {
        return std::vector<std::uint32_t>{platform::ParseDottedIPv4("192.168.1.10"),
                                          platform::ParseDottedIPv4("10.8.0.1")};
    });
    CDlgAdvDial::SetEntrySource([] { return std::vector<std::string>{"provider", "backup"}; });
    SetWebCacheProbe([] { return WebCacheFacts{"/opt/tarvixo/Cache", 51200}; });
    g_Settings.Modify([](SettingsData& data) {
        data.AutoDetect = 0;
        data.LocalIP = "192.168.1.10;";
        data.MapCount = 2;
        data.MapEntries[0] = {PORTMAP_TCP, "192.168.1.20", 3389, "", 13389, 0};
        data.MapEntries[1] = {PORTMAP_HTTP, "intranet.lan", 80, "wiki.example.test", 8081, 1};
    });
    // The configuration dialog reads the file again when it opens.
    g_Settings.Save();
}

QWidget* OptionsSheet(const char* page)
{
    UseTypicalHost();
    auto* sheet = new CDlgAdvanced;
    sheet->ShowPage(QString::fromLatin1(page));
    return sheet;
}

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
        {"login", [] { return static_cast<QWidget*>(new CDlgLogin); }},
        {"configuration",
         [] {
             UseTypicalHost();
             return static_cast<QWidget*>(new CDlgOption);
         }},
        {"port-map",
         [] {
             UseTypicalHost();
             return static_cast<QWidget*>(new CDlgMap);
         }},
        {"options-dialup", [] { return OptionsSheet("DlgAdvDial"); }},
        {"options-cache", [] { return OptionsSheet("DlgAdvCache"); }},
        {"options-cascading", [] { return OptionsSheet("DlgAdvUpper"); }},
        {"options-log", [] { return OptionsSheet("DlgAdvLog"); }},
        {"options-mail", [] { return OptionsSheet("DlgAdvMail"); }},
        {"options-networks", [] { return OptionsSheet("DlgAdvNetwork"); }},
        {"options-others", [] { return OptionsSheet("DlgAdvOthers"); }},
        {"customize", [] { return static_cast<QWidget*>(new CDlgAAdvanced); }},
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

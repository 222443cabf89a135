// Every window of the GUI as scripts/screenshots.sh shows it. A new window adds one entry:
// a file name and a function that builds the window in the state a person should look at
// (filled with typical data, not yet shown).
#include "gui/gallery/GalleryWindows.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplashScreen>

#include "accounts/AccountRecord.h"
#include "core/Language.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/MessageBoxDelay.h"
#include "gui/base/MessageBoxSetup.h"
#include "gui/dialogs/DlgAutoScan.h"
#include "gui/dialogs/DlgDomain.h"
#include "gui/dialogs/DlgGetAddress.h"
#include "gui/dialogs/DlgLogin.h"
#include "gui/dialogs/DlgMessage.h"
#include "gui/dialogs/DlgTimeSchedule.h"
#include "gui/dialogs/DlgTimeTable.h"
#include "gui/dialogs/DlgWebFilter.h"
#include "gui/main/TarvixoDlg.h"
#include "gui/main/WndSplash.h"
#include "platform/NetAddress.h"
#include "shell/SharedProgramFolder.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// The main window without a control client: the gallery has no engine.
class GalleryMainWindow : public CTarvixoDlg {
protected:
    void StartEngineLink() override {}
};

TimeScheduleRecord OfficeHours()
{
    TimeScheduleRecord schedule;
    schedule.Name = "Office hours";
    for (int day = 0; day < 7; ++day)
        schedule.DayRanges[day] = day == 0 || day == 6 ? "00:00-00:00" : "08:00-12:00+13:00-18:00";
    return schedule;
}

WebFilterRecord KidsFilter()
{
    WebFilterRecord filter;
    filter.Name = "Children";
    filter.EnableSiteFilter = 1;
    filter.SiteFilterModel = 1;
    filter.SiteFilter = "*.games.example;*.chat.example";
    filter.EnableURLFilter = 1;
    filter.URLFilter = ".exe;.zip";
    return filter;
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
        {"time-schedule",
         [] {
             auto* dialog = new CDlgTimeSchedule;
             dialog->SetSchedules({OfficeHours()});
             return static_cast<QWidget*>(dialog);
         }},
        {"time-table",
         [] {
             auto* dialog = new CDlgTimeTable;
             dialog->SetDay("08:00-12:00+13:00-18:00", SERVICE_WWW | SERVICE_MAIL);
             return static_cast<QWidget*>(dialog);
         }},
        {"web-filter",
         [] {
             auto* dialog = new CDlgWebFilter;
             dialog->SetFilters({KidsFilter()});
             return static_cast<QWidget*>(dialog);
         }},
        {"domain-users",
         [] {
             auto* dialog = new CDlgDomain(nullptr, [](const std::string&,
                                                        std::vector<std::string>& users,
                                                        std::vector<std::string>& groups) {
                 users = {"alice", "bob", "carol"};
                 groups = {"sales", "staff"};
                 return true;
             });
             dialog->SetInput(".", {"bob"}, {"staff"});
             return static_cast<QWidget*>(dialog);
         }},
        {"address-scan",
         [] {
             auto* dialog = new CDlgAutoScan(
                 nullptr, [](std::uint32_t, std::string&, std::string&) { return false; },
                 {{.Address = platform::ParseDottedIPv4("192.168.5.20"),
                   .Netmask = platform::ParseDottedIPv4("255.255.255.0")}});
             return static_cast<QWidget*>(dialog);
         }},
        {"get-address",
         [] {
             auto* dialog = new CDlgGetAddress;
             dialog->findChild<QLineEdit*>("computerNameEdit")->setText("LABPC-7");
             dialog->findChild<QLineEdit*>("ipAddressEdit")->setText("192.168.5.37");
             dialog->findChild<QLineEdit*>("macAddressEdit")->setText("0200aa000007");
             return static_cast<QWidget*>(dialog);
         }},
        {"send-message",
         [] {
             auto* dialog = new CDlgMessage;
             dialog->SetClientAddress("192.168.0.23");
             dialog->findChild<QPlainTextEdit*>()->setPlainText(
                 QStringLiteral("The proxy restarts at 18:00 for an update."));
             return static_cast<QWidget*>(dialog);
         }},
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

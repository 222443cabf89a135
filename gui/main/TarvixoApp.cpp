#include "gui/main/TarvixoApp.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#include "core/ProgramHelpers.h"
#include "core/ServiceControl.h"
#include "core/ServiceControlClient.h"
#include "core/Settings.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/GuiResources.h"
#include "gui/dialogs/DlgLogin.h"
#include "gui/dialogs/DlgMessage.h"
#include "gui/main/DlgUserInfo.h"
#include "gui/main/FirstRunDefaults.h"
#include "gui/main/GuiInstance.h"
#include "gui/main/TarvixoDlg.h"
#include "gui/main/WndSplash.h"
#include "platform/IniFile.h"
#include "platform/SessionBus.h"
#include "shell/BindAddressCheck.h"
#include "shell/GuiInstanceLink.h"
#include "shell/GuiStart.h"
#include "shell/NTService.h"
#include "shell/SharedProgramFolder.h"
#include "shell/WinAppBasic.h"

CTarvixoApp::CTarvixoApp() = default;

CTarvixoApp::~CTarvixoApp() = default;

bool CTarvixoApp::InitInstance()
{
    g_Settings.Load();
    CheckBindAddresses(0);

    // Decided once, from what answers: an engine of this program folder that already runs
    // (the service, or "-service" started by hand, whatever NTService says) is the one this
    // window controls; no second engine competes with it for its ports, and leaving the
    // window leaves it running.
    const bool engineRunning = g_ServiceControlClient.FindRunningEngine() != 0;

    std::string failedStep;
    if (!engineRunning && g_Settings.Snapshot()->NTService == 1 && !IsOwnServiceInstalled() &&
        !InstallAndStartService(failedStep)) {
        // Without the rights to install it, the engine runs in this process instead.
        g_Settings.Modify([](SettingsData& data) { data.NTService = 0; });
        g_Settings.Save();
    }

    // Against the service, the window is useless without the control secret: say why and
    // what helps instead of showing connection errors.
    if (g_Settings.Snapshot()->NTService == 1) {
        const std::string advice = ControlSecretAccessAdvice(GetAppDir());
        if (!advice.empty()) {
            AppMessageBox(nullptr, QString::fromStdString(advice), BOX_OK | BOX_ICON_WARNING);
            return false;
        }
    }

    const auto settings = g_Settings.Snapshot();
    if (settings->PasswordProtect && settings->PasswordProtectStartup) {
        CDlgLogin login;
        if (login.exec() != QDialog::Accepted)
            return false;
    }

    g_DataAccount.Load();

    // A second start of the same program hands over before it starts an engine of its own,
    // which would only compete with the first one's for ports and dial-up.
    if (ActivateRunningGui())
        return false;

    if (!engineRunning && g_Settings.Snapshot()->NTService == 0) {
        PrepareEngineStart();
        StartEngineInProcess();
    }

    const QString version = QString::fromStdString(
        platform::IniFile::GetProfileString(CSettings::GetIniPath(), "System", "Ver", ""));
    if (IsOlderSettingsVersion(version))
        ApplyFirstRunDefaults(UiLocale);

    // Send Message of the connection information: the pop-up window to the chosen client.
    CDlgUserInfo::SetSendMessageOpener([](QWidget*, const QString& address) {
        CDlgMessage message;
        message.SetClientAddress(address);
        message.exec();
    });
    m_mainWindow = std::make_unique<CTarvixoDlg>();
    m_instance = std::make_unique<CGuiInstance>();
    m_instance->Listen();
    QObject::connect(m_instance.get(), &CGuiInstance::activateRequested, m_mainWindow.get(),
                     &CDlgMainBasic::ShowFromTray);
    QObject::connect(m_instance.get(), &CGuiInstance::exitRequested, m_mainWindow.get(),
                     &CDlgMainBasic::OnAppExit);
    QObject::connect(m_instance.get(), &CGuiInstance::noticeReceived, m_mainWindow.get(),
                     &CDlgMainBasic::ShowUpdateNotice);
    // With AutoHide the window starts in the tray (minimised where there is none).
    if (g_Settings.Snapshot()->AutoHide)
        m_mainWindow->showMinimized();
    else
        m_mainWindow->show();
    return true;
}

int CTarvixoApp::Run()
{
    const int code = QApplication::exec();
    // The engine link and an in-process engine end before the window goes.
    const int exitCode = FinishProcess(code);
    m_instance.reset();
    m_mainWindow.reset();
    return exitCode;
}

int RunGuiApplication(int argc, char** argv)
{
    // Without a display Qt would abort; a server without one runs the engine on its own.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "Tarvixo: no display for the GUI; run \"Tarvixo -service\" for "
                             "the engine, or \"Tarvixo /?\" for the command-line switches\n");
        return FinishProcess(1);
    }
    // Before the toolkit starts: it must never wait for a session bus to be started.
    platform::DisableSessionBusAutolaunch();
    QApplication app(argc, argv);
    InitGuiResources();
    QApplication::setApplicationName(QStringLiteral("Tarvixo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tarvixo.svg")));
    QApplication::setDesktopFileName(QStringLiteral("tarvixo"));
    // The window goes into the tray and the program goes on; it ends through its main window.
    QApplication::setQuitOnLastWindowClosed(false);
    CWndSplash::EnableSplashScreen(true);
    CTarvixoApp tarvixo;
    if (!tarvixo.InitInstance())
        return FinishProcess(0);
    return tarvixo.Run();
}

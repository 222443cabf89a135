/*
 * Moves the engine between this process and a system service. SwitchEngineMode stores the mode,
 * stops and starts the engine and its control client, and has this same executable run with
 * administrator rights to install or remove the service. The steps that touch the system go
 * through a replaceable table, ModeActions(). The two directions use a different order, so that a
 * refusal leaves the engine running as it was.
 */
#include "gui/dialogs/EngineModeSwitch.h"

#include <QProcess>

#include "core/Language.h"
#include "core/ServiceControl.h"
#include "core/ServiceControlClient.h"
#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "platform/ExecutablePath.h"
#include "shell/WinAppBasic.h"

namespace {

// Two minutes in milliseconds; the time the user takes to authenticate counts towards it.
constexpr int ROOT_TIMEOUT_MS = 120000;
// pkexec's exit codes when the user cancelled the authentication or was not authorised.
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORISED = 127;

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// Starts this program's own executable through pkexec and blocks the calling thread meanwhile. On
// false, error holds the text for the user.
bool RealRunAsRoot(const QStringList& arguments, QString& error)
{
    QProcess process;
    process.start(QStringLiteral("pkexec"),
                  QStringList{QString::fromStdString(platform::GetExecutablePath())} + arguments);
    if (!process.waitForStarted()) {
        error = Tr("pkexec could not be started; install the polkit package.");
        return false;
    }
    process.waitForFinished(ROOT_TIMEOUT_MS);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    const int code = process.exitCode();
    // A refusal gets a fixed message; for other exit codes the child's own error output is shown.
    error = code == PKEXEC_DISMISSED || code == PKEXEC_NOT_AUTHORISED
                ? Tr("The administrator rights needed for the system service were refused.")
                : QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return false;
}

EngineModeActions RealActions()
{
    EngineModeActions actions;
    actions.RunAsRoot = &RealRunAsRoot;
    actions.StopControlClient = [] { g_ServiceControlClient.Stop(); };
    actions.StartControlClient = [] {
        // Restarts the client with the window it already holds.
        g_ServiceControlClient.Start(g_ServiceControlClient.Window.load());
    };
    actions.StartEngineHere = [] {
        PrepareEngineStart();
        StartEngineInProcess();
    };
    return actions;
}

// Choosing the service also turns AutoStartup on. The file is saved before ReloadSettings, so the
// engine reloads the new values.
void StoreMode(int ntService)
{
    g_Settings.Modify([ntService](SettingsData& data) {
        data.NTService = ntService;
        if (ntService)
            data.AutoStartup = 1;
    });
    g_Settings.Save();
    EngineLink().ReloadSettings();
}

void Refused(QWidget* owner, const char* what, const QString& error)
{
    AppMessageBox(owner, Tr(what) + QStringLiteral("\n") + error, BOX_OK | BOX_ICON_ERROR);
}

} // namespace

// Built on first use and returned by reference, so a caller can replace single actions;
// ResetModeActions restores the real ones.
EngineModeActions& ModeActions()
{
    static EngineModeActions actions = RealActions();
    return actions;
}

void ResetModeActions() { ModeActions() = RealActions(); }

bool SwitchEngineMode(QWidget* owner, bool ntService)
{
    // Already in the wanted mode: report success without asking for administrator rights.
    if ((g_Settings.Snapshot()->NTService != 0) == ntService)
        return true;
    EngineModeActions& actions = ModeActions();
    QString error;
    if (ntService) {
        // Stored before the installation, so the settings already name the service mode when it
        // runs. The engine here is shut down first as well, so that two engines do not serve at
        // once.
        StoreMode(1);
        EngineLink().StopServices();
        EngineLink().ShutdownEngine();
        actions.StopControlClient();
        const bool installed = actions.RunAsRoot({QStringLiteral("-installsvr")}, error);
        if (!installed) {
            // The engine goes on in this process, as before.
            actions.StartEngineHere();
            actions.StartControlClient();
            StoreMode(0);
            EngineLink().StartServices();
            // Shown last, once the services run again, so the open message box does not hold up
            // the recovery.
            Refused(owner, "The system service could not be installed.", error);
            return false;
        }
        actions.StartControlClient();
        return true;
    }
    // The service is removed first: while it may not be, it keeps serving.
    if (!actions.RunAsRoot({QStringLiteral("-uninstsvr")}, error)) {
        // Nothing has been stored or stopped at this point, so there is nothing to undo.
        Refused(owner, "The system service could not be removed.", error);
        return false;
    }
    EngineLink().StopServices();
    EngineLink().ShutdownEngine();
    actions.StopControlClient();
    // Saved before the engine starts here, so it comes up with NTService already 0. The services
    // start last, when engine and client are both back.
    StoreMode(0);
    actions.StartEngineHere();
    actions.StartControlClient();
    EngineLink().StartServices();
    return true;
}

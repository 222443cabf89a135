#pragma once
// The engine as a system service: a systemd unit named after the program file, and the
// "-service" process itself (foreground, stopped by SIGTERM, readiness told to systemd).
#include <atomic>
#include <string>

class CNTService {
public:
    CNTService();
    virtual ~CNTService() = default;

    // Writes and enables the unit (an existing one is stopped and disabled first). 1 / 0, and
    // failedStep then names the step that failed.
    int Install(std::string& failedStep);
    // Stops, disables and removes the unit. 1, or 0 when systemd cannot be reached.
    int Uninstall();
    // The stop of the service: services, then the control server. 1.
    int Stop();
    // Runs until a stop signal or until the control server shut down. 1.
    int Dispatch();
    int OnPause() { return 1; }
    int OnContinue() { return 1; }

    std::string m_serviceName; // the unit's base name
    std::string m_displayName;
};

extern CNTService g_NTService;

// The "-service" mode: pool, control server (which starts the services), then waits. The exit
// code: 0 after an orderly stop, 1 when the control server could not start.
int RunAsService();
// Shares the program folder, writes, enables and starts the unit. false when systemd does not
// run (nothing is touched) or a step failed (failedStep names it: "systemctl enable ...");
// everything changed until then is put back, and undone (when given) tells whether all of it
// could be.
bool InstallAndStartService(std::string& failedStep, bool* undone = nullptr);
int UninstallService();
bool StartServiceAndWait(const std::string& name);
bool IsServiceInstalled(const std::string& name);
bool IsOwnServiceInstalled();
// The program file's name without folder and extension.
std::string GetExeBaseName();
// Stops the named service; true when it is stopped afterwards.
bool StopWindowsService(const std::string& name);
// "<name>.service" with the name escaped for systemd.
std::string ServiceUnitName(const std::string& name);

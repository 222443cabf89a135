#pragma once
// Moves the engine between this process and the system service after the configuration
// dialog's OK, when its NT Service box differs from [System] NTService. Installing or removing
// the service needs root: the program's own -installsvr / -uninstsvr run through pkexec, and a
// refusal is said in a message box (the engine then stays where it was).
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

struct EngineModeActions {
    // Runs this program with the arguments as root; true on exit code 0, else error says why.
    std::function<bool(const QStringList& arguments, QString& error)> RunAsRoot;
    // The control client's link to the engine, ended before and started again after a switch.
    std::function<void()> StopControlClient;
    std::function<void()> StartControlClient;
    // Starts the engine in this process.
    std::function<void()> StartEngineHere;
};

// The actions in force (the real ones until a test replaces any); reset puts them back.
EngineModeActions& ModeActions();
void ResetModeActions();

// Switches when ntService differs from the settings; true when the engine runs where asked
// (also when nothing had to change).
bool SwitchEngineMode(QWidget* owner, bool ntService);

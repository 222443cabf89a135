#pragma once
// The program's command-line switches: which one a command line names, and the help text that
// "-h", "--help" and "/?" print. Switches ignore case.
#include <string>
#include <vector>

enum class CommandSwitch {
    None,             // empty command line: the GUI
    Help,             // -h, --help, /?
    Version,          // --version
    Service,          // -service
    Start,            // -start
    Stop,             // -stop
    Restart,          // -restart (only has to begin the line)
    Update,           // -update
    Shutdown,         // -shutdown
    Uninstall,        // -uninstall
    InstallService,   // -installsvr
    UninstallService, // -uninstsvr
    Upgrade,          // -upgrade... (the updater)
    Unknown,
};

CommandSwitch ParseCommandSwitch(const std::string& commandLine);

// The arguments of a command line: split at white space, a double-quoted part kept whole
// (without its quotes).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// One line per switch, with the exit codes.
std::string CommandLineHelpText();

// Exit codes of the one-shot switches.
enum : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1, // no engine answered, a service could not start, systemd refused or is
                     // not running, or the engine did not end
    EXIT_UNKNOWN_SWITCH = 2,
};

/*
 * Maps a command line to a switch through one table, supplies the help text, and splits a line
 * into arguments. ParseCommandSwitch looks at the whole line and does not use SplitCommandLine, so
 * the two can be called independently.
 */
#include "shell/CommandLine.h"

#include "core/TextConvert.h"

namespace {

struct SwitchRow {
    const char* Name;
    CommandSwitch Switch;
    bool Prefix; // the switch only has to begin the line
};

// The first matching row wins. A new switch needs a row here, a CommandSwitch value and a line in
// the help text.
constexpr SwitchRow SWITCHES[] = {
    {"-h", CommandSwitch::Help, false},
    {"--help", CommandSwitch::Help, false},
    {"/?", CommandSwitch::Help, false},
    {"--version", CommandSwitch::Version, false},
    {"-service", CommandSwitch::Service, false},
    {"-start", CommandSwitch::Start, false},
    {"-stop", CommandSwitch::Stop, false},
    {"-restart", CommandSwitch::Restart, true},
    {"-update", CommandSwitch::Update, false},
    {"-shutdown", CommandSwitch::Shutdown, false},
    {"-uninstall", CommandSwitch::Uninstall, false},
    {"-installsvr", CommandSwitch::InstallService, false},
    {"-uninstsvr", CommandSwitch::UninstallService, false},
    {"-upgrade", CommandSwitch::Upgrade, true},
};

} // namespace

// Rows without Prefix must equal the entire line: "-restart now" gives Restart, but "-start now"
// gives Unknown. Only an empty line gives None.
CommandSwitch ParseCommandSwitch(const std::string& commandLine)
{
    if (commandLine.empty())
        return CommandSwitch::None;
    for (const SwitchRow& row : SWITCHES) {
        if (row.Prefix ? StartsWithNoCase(commandLine, row.Name)
                       : EqualsNoCase(commandLine, row.Name))
            return row.Switch;
    }
    return CommandSwitch::Unknown;
}

std::string CommandLineHelpText()
{
    // The exit codes described here must stay in step with the EXIT_ values in the header.
    return "Usage: Tarvixo [switch]\n"
           "Without a switch the GUI starts (not part of this build).\n"
           "\n"
           "  -service     run the engine in the foreground (systemd's way); SIGTERM stops it\n"
           "  -installsvr  install, enable and start the systemd unit of the engine\n"
           "  -uninstsvr   stop, disable and remove the systemd unit\n"
           "  -start       tell the running engine to start its services\n"
           "  -stop        tell the running engine to stop its services\n"
           "  -restart     tell the running engine to stop and start its services\n"
           "  -update      tell the running engine to read its settings and accounts again\n"
           "  -shutdown    stop the systemd unit and end any other running engine\n"
           "  -uninstall   end the running engine, remove the unit and the login autostart\n"
           "  -h, --help, /?  this text\n"
           "  --version    the program's version\n"
           "  -dump, -upgrade  run by the program itself after a crash, and by the updater\n"
           "               (not part of this build)\n"
           "\n"
           "Exit codes: 0 done; 1 failed (no engine answered within 4 s, a service that is\n"
           "switched on could not start (the reason follows), systemd refused or is not\n"
           "running, or the engine did not end within 6 s); 2 unknown switch.\n"
           "The program folder is the executable's folder, or $TARVIXO_HOME when set.\n";
}

// Quotes only switch blank handling on and off and may stand inside a word: a"b c"d gives the
// single argument "ab cd". There is no escape, so a quote character can never be part of an
// argument.
std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false;
    // Tells an empty quoted argument from no argument at all: "" sets it although current stays
    // empty, while a run of blanks leaves it false and adds nothing.
    bool inArgument = false;
    for (char c : commandLine) {
        if (c == '"') {
            inQuotes = !inQuotes;
            inArgument = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (inArgument)
                args.push_back(std::move(current));
            // A moved-from string has unspecified content, so it must be cleared before the next
            // argument is collected.
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no blank behind it to push it. An unclosed quote also ends here, with
    // the rest of the line as one argument.
    if (inArgument)
        args.push_back(std::move(current));
    return args;
}

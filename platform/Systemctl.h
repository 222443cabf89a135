#pragma once
// Talks to systemd through its command-line tool. The command is "systemctl" unless the
// environment variable TARVIXO_SYSTEMCTL names another program (tests use a fake); unit files go
// to /etc/systemd/system unless TARVIXO_SYSTEMD_UNIT_DIR names another folder. Whether systemd
// runs is told by /run/systemd/system, or by the folder TARVIXO_SYSTEMD_RUN_DIR names (tests).
#include <string>
#include <vector>

std::string SystemctlCommand();
std::string SystemdUnitFolder();
std::string SystemdRunFolder();
// True when systemd is the running service manager (its run folder exists), as sd_booted says.
bool SystemdIsRunning();
// Runs the command with these arguments (no shell), stdout captured into output when given
// (at most 64 KiB). The exit status, or -1 when it could not be run or was killed.
int RunSystemctl(const std::vector<std::string>& arguments, std::string* output = nullptr);

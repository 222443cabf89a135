#pragma once
// Talks to systemd through its command-line tool. The command is "systemctl" unless the
// environment variable TARVIXO_SYSTEMCTL names another program (tests use a fake); unit files go
// to /etc/systemd/system unless TARVIXO_SYSTEMD_UNIT_DIR names another folder.
#include <string>
#include <vector>

std::string SystemctlCommand();
std::string SystemdUnitFolder();
// Runs the command with these arguments (no shell), stdout captured into output when given
// (at most 64 KiB). The exit status, or -1 when it could not be run or was killed.
int RunSystemctl(const std::vector<std::string>& arguments, std::string* output = nullptr);

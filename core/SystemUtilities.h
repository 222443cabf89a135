#pragma once
// System operations of the utility library: ending a process or the system service that runs
// its program, privileges, the interactive user, log-off and shutdown, disks and volumes,
// management queries and the size of memory. Free functions without shared state; results
// follow the library's convention (1 / 0). No part of the program calls them today.
//
// On this system privileges are capabilities of the calling thread, services are systemd units
// (through systemctl), and an administrator is the root user. What has no meaning here (drive
// letters, management queries, 32-bit file system redirection) or belongs to the desktop
// session (the interactive user, log-off and shutdown, which the GUI does through its hooks)
// answers as its failure: "not available on this system".
#include <cstdint>
#include <string>
#include <vector>

// Kills the process; when this program may not, stops the systemd service whose program it
// runs (StopServiceByImagePath). 1 when the process ended or its service stopped, else 0.
int TerminateProcessOrService(int pid);
// Stops the first running service whose ExecStart program path begins with programPath. 1 when
// a service was stopped, else 0 (also where there is no systemd).
int StopServiceByImagePath(const std::string& programPath);

// Raises (enable 1) or lowers a privilege of the calling thread: a privilege name
// ("SeBackupPrivilege", ...) or a capability name ("cap_chown", ...). 1 done, else 0.
int SetTokenPrivilege(const std::string& privilegeName, int enable);
// Reading and writing past file permissions (backup and restore): 1 when both are enabled.
int EnableBackupRestorePrivileges();
// Non-zero when the process runs as root.
int IsUserAdministrator();

// Not available on this system: 0.
int IsInteractiveUserProcess(int pid);
int GetInteractiveUserToken(int& token);
int RunAsInteractiveUser(const std::string& commandLine);
int NotifyInteractiveUser(const std::string& text);
int ShutdownOrLogOff(int flags);
int SetWow64FsRedirection(int enable);
int AssignVolumeDriveLetter(const std::string& volumeSerial, char driveLetter);
int ListProcessesUsingVolume(char driveLetter, std::vector<std::string>& programPaths);
int QueryWmi(const std::string& nameSpace, const std::string& query,
             const std::vector<std::string>& properties, std::vector<std::string>& values,
             int mode);

// Appends nothing (disks have no drive letters here) and answers 1, as the list of a computer
// without lettered volumes.
int ListPhysicalDisks(int diskFilter, std::vector<std::uint32_t>& diskNumbers,
                      std::vector<std::uint32_t>& diskSizesMB, std::vector<std::string>& letters);

// Installed memory in MB (rounded down), 0 when the system does not say.
std::uint32_t GetPhysicalMemoryMB();

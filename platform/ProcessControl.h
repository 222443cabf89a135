#pragma once
// Other processes of the system: their program file, ending them, waiting for their end; and
// facts about the system the process runs on.
#include <cstdint>
#include <string>

namespace platform {

// The program file of a running process (its /proc/<pid>/exe), empty when it cannot be read.
std::string ProgramPathOfProcess(int pid);
// Kills the process (SIGKILL): 0 done, else the errno value (EPERM: not ours to end).
int KillProcess(int pid);
// Waits up to timeoutMs for the process to end (a zombie counts as ended). true when it has.
bool WaitForProcessEnd(int pid, int timeoutMs);
// The id of this process.
int CurrentProcessId();
// Whether the process runs with the effective user id 0.
bool IsEffectiveRoot();
// Installed memory in bytes, 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();

// The capabilities standing in for a privilege name ("SeBackupPrivilege",
// "SeRestorePrivilege", "SeShutdownPrivilege", "SeDebugPrivilege") or a capability name
// ("cap_chown", ...), raised into or lowered from the calling thread's effective set. 1 when
// every one changed (a capability outside the permitted set cannot be raised), 0 otherwise or
// for an unknown name.
int SetThreadCapability(const std::string& name, bool enable);

} // namespace platform

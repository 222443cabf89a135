#pragma once
// The service process's view of its supervisor: stop signals and systemd's readiness protocol.
#include <string>

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; threads created afterwards inherit
// the mask, so only WaitForStopSignal ever sees them. Call before the pool starts.
void BlockStopSignals();
// Waits for a stop signal or for handle (a descriptor) to become readable, without a timeout:
// the signal's number, or 0 when the handle is readable. When the wait on both cannot be made
// (no descriptor left) it waits for a signal for a second and may return 0 then too: the
// caller looks at what the handle stands for and waits again.
int WaitForStopSignalOr(int handle);
// Sends a state ("READY=1", "STOPPING=1", "STATUS=...") to $NOTIFY_SOCKET when it is set.
// 1 sent, 0 no supervisor listening, -1 failed.
int NotifySupervisor(const std::string& state);

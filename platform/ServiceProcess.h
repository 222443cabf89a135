#pragma once
// The service process's view of its supervisor: stop signals and systemd's readiness protocol.
#include <string>

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; threads created afterwards inherit
// the mask, so only WaitForStopSignal ever sees them. Call before the pool starts.
void BlockStopSignals();
// Waits at most timeoutMs (capped at 1000) for a stop signal: its number, or 0.
int WaitForStopSignal(int timeoutMs);
// Sends a state ("READY=1", "STOPPING=1", "STATUS=...") to $NOTIFY_SOCKET when it is set.
// 1 sent, 0 no supervisor listening, -1 failed.
int NotifySupervisor(const std::string& state);

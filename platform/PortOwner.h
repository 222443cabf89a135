#pragma once
// Which process listens on a local port, from /proc. Other users' processes are found only
// with the privilege to read their descriptors (root); otherwise the answer is "none".
#include <string>

// The id of the process that listens on the TCP port (tcp != 0) or holds the UDP port, or 0.
long FindPortOwnerPid(int port, int tcp);
// That process's program path, or "".
std::string GetPortOwnerPath(int port, int tcp);
// The running program's own full path (symbolic links resolved).
std::string GetProgramPath();

#pragma once
// The debug trace: with [System] BugTrace on, every block sent on a socket whose local address
// is not a loopback address is appended to "log.dat" in the log folder (mode 0600; a file past
// 256 KiB is started afresh). Secrets that the engine composes itself are masked.
#include <cstddef>
#include <span>

#include "core/ServiceBasic.h"

void TraceSentData(SOCKET s, const char* data, std::size_t length,
                   std::span<const TraceSecret> secrets);

// Trace messages of the engine are formatted nowhere: this call is kept for its callers.
inline void TraceMessage(int /*level*/, const char* /*format*/, ...) {}

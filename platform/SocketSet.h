#pragma once
// One wait over many sockets: a service that listens on several ports at once (TCP listeners and
// UDP sockets side by side) waits for all of them with a single poll().
#include <cstddef>
#include <vector>

#include "platform/Socket.h"

// Waits at most timeoutMs for any of the sockets to become readable (or to report an error or
// hang-up, which the next call on it reports). ready receives one flag per socket. 1 some
// ready, 0 timeout, -1 the poll failed or a descriptor is invalid.
int SocketWaitAnyReadable(const std::vector<SOCKET>& sockets, int timeoutMs,
                          std::vector<char>& ready);

#pragma once
// One wait for a client on any of several TCP listeners, shared by many threads: a client that
// comes wakes one waiting thread, which accepts it, and a wake-up handle (a service's stop
// event) ends the wait of every thread for as long as it stays readable.
//
// A listener is handed to one waiter at a time and offered again once that waiter has taken
// its client, so a second client queued behind the first wakes the next thread, and no thread
// wakes for a client that another one takes. The listeners must be non-blocking.
#include <vector>

#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

// The set's descriptor, or an empty one when the system gave none. wakeHandle -1: none.
UniqueDescriptor ListenerSetCreate(const std::vector<SOCKET>& listeners, int wakeHandle);
// Waits up to timeoutMs (negative: no limit) for a client on any listener of the set and
// accepts it: the socket and its peer, or INVALID_SOCKET with the failure: Closed when the
// wake-up handle is readable or the set or a listener is unusable, Transient when the time
// passed or the client left before it was taken, OutOfResources as SocketAccept says.
SOCKET ListenerSetAccept(SOCKET set, int timeoutMs, SocketAddressV4& peer, AcceptFailure& failure);

#pragma once
// The end of a connection whose answer has gone out while request bytes may still be unread.
#include "core/ServiceBasic.h"

// Shuts down the sending side of s, then reads and drops what the client still sends until it
// closes, for at most two seconds and a mebibyte, and no longer than the slot (when given)
// stays active and the service runs; the caller closes the socket afterwards. Closed with
// unread bytes, the connection would be reset, and the client could lose the answer.
void LingerBeforeClose(CServiceBasic& service, ConnectionSlot* slot, SOCKET s);

#pragma once
// Sending a page into the connection whose own worker is running: used by the traffic meter and
// the web filters, which are always called on the connection's own thread.
#include <cstddef>
#include <string>

#include "core/ConnectionSlot.h"

// Discards up to discardUpTo bytes the client has already sent (only when they are readable at
// once), sends page, then shuts the socket down for sending when halfClose is set.
void SendPageToOwnConnection(const ConnectionSlot& slot, const std::string& page,
                             std::size_t discardUpTo, bool halfClose);

// The private tunnel on the SOCKS port (first byte 6).
#include "relay/ServiceSocks5.h"

// Not served yet: the connection ends without an answer, and the dispatcher's end removes the
// online entry.
int CServiceSocks5::HandleTunnel(ConnectionSlot*)
{
    return 0;
}

// MMS streaming on the SOCKS port (first byte 1).
#include "relay/ServiceSocks5.h"

// Not served yet: the connection ends without an answer, and the dispatcher's end removes the
// online entry.
int CServiceSocks5::HandleMms(ConnectionSlot*)
{
    return 0;
}

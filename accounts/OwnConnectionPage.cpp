/*
 * Takes one socket through receive, send and shutdown in that order, since nothing more can be
 * sent once the sending side is closed.
 */
#include "accounts/OwnConnectionPage.h"

#include <vector>

#include "core/ServiceBasic.h"
#include "platform/Socket.h"

void SendPageToOwnConnection(const ConnectionSlot& slot, const std::string& page,
                             std::size_t discardUpTo, bool halfClose)
{
    const SOCKET s = slot.Socket;
    if (s == INVALID_SOCKET)
        return;
    // The zero wait keeps the receive from blocking when no input is there.
    if (discardUpTo > 0 && SocketWaitReadable(s, 0) == 1) {
        std::vector<char> discard(discardUpTo);
        SocketRecv(s, discard.data(), discard.size(), false);
    }
    if (slot.Service != nullptr)
        slot.Service->SendText(s, page.c_str());
    if (halfClose)
        SocketShutdown(s, ShutdownHow::Send);
}

#include "core/LingeringClose.h"

#include <chrono>

#include "platform/Socket.h"

namespace {

// A client that reads its answer and closes takes milliseconds; one that goes on sending is
// cut off, so that it never holds a worker for long.
constexpr int LingerMs = 2000;
constexpr long LingerMaxBytes = 1L << 20;

} // namespace

void LingerBeforeClose(CServiceBasic& service, ConnectionSlot* slot, SOCKET s)
{
    SocketShutdown(s, ShutdownHow::Send);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LingerMs);
    char block[4096];
    long dropped = 0;
    while (dropped < LingerMaxBytes && (!slot || slot->IsActive()) && service.IsRunning()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // The wait ends at once when the service stops.
        if (left <= 0 || service.WaitSocket(s, false, static_cast<int>(left)) != 1) {
            return;
        }
        const long n = SocketRecv(s, block, sizeof block, false);
        if (n <= 0) {
            return; // the client closed (or the connection failed)
        }
        dropped += n;
    }
}

// The pool's answers to holders of slot copies: alive checks and sends by index and generation.
#include "core/ConnectionPool.h"

namespace {

bool Names(const ConnectionSlot& live, const ConnectionSlot& copy)
{
    return live.Generation == copy.Generation && live.State.load() == SLOT_ACTIVE &&
           live.Socket != INVALID_SOCKET;
}

} // namespace

int ConnectionPool::IsAlive(const ConnectionSlot& copy)
{
    if (copy.Index < 0 || copy.Index >= MaxSlots || copy.Generation == 0)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    return copy.Index < m_threadCount.load() && Names(SlotAt(copy.Index), copy) ? 1 : 0;
}

int ConnectionPool::SendIfAlive(const ConnectionSlot& copy, const std::string& bytes)
{
    if (copy.Index < 0 || copy.Index >= MaxSlots || copy.Generation == 0)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (copy.Index >= m_threadCount.load())
        return 0;
    const ConnectionSlot& live = SlotAt(copy.Index);
    if (!Names(live, copy))
        return 0;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = SocketSendNoWait(live.Socket, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            break; // full or failed: never wait under this lock
        sent += static_cast<std::size_t>(n);
    }
    return 1;
}

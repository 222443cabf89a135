#pragma once
// The events waiting for one attached GUI, filled by any engine thread without waiting and
// emptied by that GUI's own sender. When the GUI falls behind and the box is full, its oldest
// access-log lines make room (they are counted); other events are few and always kept, up to a
// hard limit beyond which the GUI is given up.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/EventSignal.h"

class CEventOutbox {
public:
    explicit CEventOutbox(std::size_t capacity);

    // Queues one encoded event. Never waits for the sender.
    void Push(std::string wire, bool isLogLine);

    enum class TakeResult { Events, Idle, Closed };
    // Waits at most timeoutMs for events, then appends everything queued to batch (Events).
    // Idle: nothing came. Closed: the box was closed (or overrun) and is empty now.
    TakeResult Take(std::string& batch, int timeoutMs);

    // Readable while events wait or the box is closed, so that the sender waits for it beside
    // its socket and its service's stop (-1 when the system gave no descriptor).
    int ReadyHandle() const { return m_readySignal.Handle(); }

    // Accepts no more events; what is queued can still be taken, then Take reports Closed.
    void Close();
    bool IsOverrun() const;
    std::uint64_t LostLogLines() const;
    // True the first time it is asked after a log line was lost, false ever after.
    bool TakeFirstLossNotice();

private:
    struct Entry {
        std::string Wire;
        bool IsLogLine = false;
    };
    bool DropOldestLogLineLocked();

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable m_ready;
    CEventSignal m_readySignal; // signalled while m_entries is not empty or m_closed
    std::deque<Entry> m_entries;
    bool m_closed = false;
    bool m_overrun = false;
    std::uint64_t m_lostLogLines = 0;
    bool m_lossNoticed = false;
};

/*
 * Counts permit holders in one process-wide atomic, raised first and lowered again on refusal.
 */
#include "platform/BriefSpinPermit.h"

#include "platform/Thread.h"

std::atomic<int> CBriefSpinPermit::s_holders{0};

CBriefSpinPermit::CBriefSpinPermit()
{
    // With one usable processor the limit is 0, so every permit is refused.
    static const int limit = UsableProcessorCount() - 1;
    m_granted = s_holders.fetch_add(1, std::memory_order_relaxed) < limit;
    if (!m_granted)
        s_holders.fetch_sub(1, std::memory_order_relaxed);
}

CBriefSpinPermit::~CBriefSpinPermit()
{
    if (m_granted)
        s_holders.fetch_sub(1, std::memory_order_relaxed);
}

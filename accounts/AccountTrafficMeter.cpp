#include "accounts/AccountTrafficMeter.h"

#include "accounts/ServiceAccount.h"

void CAccountTrafficMeter::CountBlock(ConnectionSlot* slot, std::uint32_t bytes, int direction)
{
    m_accounts.MeterTraffic(slot, static_cast<int>(bytes), direction);
}

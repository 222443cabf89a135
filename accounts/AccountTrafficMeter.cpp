/*
 * Forwards each block to the account service's MeterTraffic and reports its 0 as true.
 */
#include "accounts/AccountTrafficMeter.h"

#include "accounts/ServiceAccount.h"

bool CAccountTrafficMeter::CountBlock(ConnectionSlot* slot, std::uint32_t bytes, int direction,
                                      ClientGoneWhen gone)
{
    return m_accounts.MeterTraffic(slot, static_cast<int>(bytes), direction, gone) == 0;
}

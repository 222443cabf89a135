#pragma once
// The socket toolkit's traffic meter, counting on an account service (the engine wires the
// one of g_ServiceAccount at start).
#include "core/TrafficMeter.h"

class CServiceAccount;

class CAccountTrafficMeter : public ITrafficMeter {
public:
    explicit CAccountTrafficMeter(CServiceAccount& accounts) : m_accounts(accounts) {}
    bool CountBlock(ConnectionSlot* slot, std::uint32_t bytes, int direction,
                    ClientGoneWhen gone) override;

private:
    CServiceAccount& m_accounts;
};

#pragma once
// Keeps a replacement outgoing address in an account's record: when an account's address no
// longer exists on this host, the socket toolkit finds another and stores it here, so the next
// connection does not try the old one.
#include "core/AccountAddressStore.h"

class CServiceAccount;

class CAccountOutgoingAddresses : public IAccountAddressStore {
public:
    explicit CAccountOutgoingAddresses(CServiceAccount& accounts) : m_accounts(accounts) {}
    void StoreAccountOutgoingIP(int accountIndex, const std::string& address) override;

private:
    CServiceAccount& m_accounts;
};

#pragma once
// Where the socket toolkit keeps a replacement for an account's outgoing address that this host
// no longer has: the account service's records, wired at engine start.
#include <string>

class IAccountAddressStore {
public:
    virtual ~IAccountAddressStore() = default;
    // Keeps address as the outgoing address of the account at accountIndex (in memory).
    virtual void StoreAccountOutgoingIP(int accountIndex, const std::string& address) = 0;
};

// The store replacements go to; null (the default): replacements for accounts are not kept.
void SetAccountAddressStore(IAccountAddressStore* store);
IAccountAddressStore* GetAccountAddressStore();

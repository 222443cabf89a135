/*
 * Writes a replacement outgoing address into the record at a list position, under the store lock;
 * a position outside the list is ignored.
 */
#include "accounts/AccountOutgoingAddresses.h"

#include <mutex>

#include "accounts/ServiceAccount.h"

void CAccountOutgoingAddresses::StoreAccountOutgoingIP(int accountIndex, const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_accounts.m_store.Lock());
    auto& accounts = m_accounts.m_store.AccountsLocked();
    if (accountIndex >= 0 && static_cast<std::size_t>(accountIndex) < accounts.size())
        accounts[static_cast<std::size_t>(accountIndex)].OutgoingIP = address;
}

/*
 * Shares one process-wide store pointer, not owned here, between threads.
 */
#include "core/AccountAddressStore.h"

#include <atomic>

namespace {

std::atomic<IAccountAddressStore*> g_AccountAddressStore{nullptr};

} // namespace

void SetAccountAddressStore(IAccountAddressStore* store)
{
    // Pairs with the acquire load, so readers see the store's earlier initialization.
    g_AccountAddressStore.store(store, std::memory_order_release);
}

IAccountAddressStore* GetAccountAddressStore()
{
    return g_AccountAddressStore.load(std::memory_order_acquire);
}

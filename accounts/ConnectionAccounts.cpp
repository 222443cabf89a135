#include "accounts/ConnectionAccounts.h"

#include "core/ConnectionPool.h"

CConnectionAccounts::CConnectionAccounts()
    : m_entries(std::make_unique<Entry[]>(ConnectionPool::MaxSlots))
{
}

CConnectionAccounts::~CConnectionAccounts() = default;

CConnectionAccounts::Entry* CConnectionAccounts::EntryOf(const ConnectionSlot& slot) const
{
    if (slot.Index < 0 || slot.Index >= ConnectionPool::MaxSlots)
        return nullptr;
    return &m_entries[static_cast<std::size_t>(slot.Index)];
}

void CConnectionAccounts::Attach(const ConnectionSlot& slot,
                                 std::shared_ptr<const ConnectionAccount> account)
{
    Entry* entry = EntryOf(slot);
    if (entry == nullptr)
        return;
    std::shared_ptr<const ConnectionAccount> previous;
    std::lock_guard<std::mutex> guard(entry->Lock);
    entry->Generation = slot.Generation;
    previous.swap(entry->Account);
    entry->Account = std::move(account);
}

void CConnectionAccounts::Detach(const ConnectionSlot& slot)
{
    Entry* entry = EntryOf(slot);
    if (entry == nullptr)
        return;
    std::shared_ptr<const ConnectionAccount> previous;
    std::lock_guard<std::mutex> guard(entry->Lock);
    if (entry->Generation == slot.Generation)
        previous.swap(entry->Account);
}

std::shared_ptr<const ConnectionAccount> CConnectionAccounts::Find(const ConnectionSlot& slot) const
{
    Entry* entry = EntryOf(slot);
    if (entry == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(entry->Lock);
    if (entry->Generation != slot.Generation)
        return nullptr;
    return entry->Account;
}

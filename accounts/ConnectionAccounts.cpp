/*
 * Keeps an account for each pool slot in chunks of entries that are allocated when Attach first
 * needs them. EntryOf finds the entry from the slot index, and the entry's own lock then guards
 * its generation and account. The destructor frees the chunks without a lock, so no other call may
 * still be running.
 */
#include "accounts/ConnectionAccounts.h"

#include "core/ConnectionPool.h"

CConnectionAccounts::CConnectionAccounts()
{
    static_assert(ConnectionPool::MaxSlots <= ChunkSize * MaxChunks, "an entry for every slot");
}

CConnectionAccounts::~CConnectionAccounts()
{
    for (std::atomic<Entry*>& chunk : m_chunks)
        delete[] chunk.load();
}

CConnectionAccounts::Entry* CConnectionAccounts::EntryOf(const ConnectionSlot& slot,
                                                         bool create) const
{
    if (slot.Index < 0 || slot.Index >= ConnectionPool::MaxSlots)
        return nullptr;
    std::atomic<Entry*>& chunk = m_chunks[slot.Index / ChunkSize];
    Entry* entries = chunk.load(std::memory_order_acquire);
    if (entries == nullptr && create) {
        // Two threads may both have seen no chunk; the second look under the lock keeps the later
        // one from allocating another and losing the first one's entries.
        std::lock_guard<std::mutex> guard(m_growLock);
        entries = chunk.load(std::memory_order_acquire);
        if (entries == nullptr) {
            entries = new Entry[ChunkSize];
            chunk.store(entries, std::memory_order_release);
        }
    }
    return entries == nullptr ? nullptr : &entries[slot.Index % ChunkSize];
}

void CConnectionAccounts::Attach(const ConnectionSlot& slot,
                                 std::shared_ptr<const ConnectionAccount> account)
{
    Entry* entry = EntryOf(slot, true);
    if (entry == nullptr)
        return;
    // Declared before the guard and so destroyed after it: the old account is released once the
    // entry is unlocked.
    std::shared_ptr<const ConnectionAccount> previous;
    std::lock_guard<std::mutex> guard(entry->Lock);
    entry->Generation = slot.Generation;
    previous.swap(entry->Account);
    entry->Account = std::move(account);
}

void CConnectionAccounts::Detach(const ConnectionSlot& slot)
{
    Entry* entry = EntryOf(slot, false);
    if (entry == nullptr)
        return;
    std::shared_ptr<const ConnectionAccount> previous;
    std::lock_guard<std::mutex> guard(entry->Lock);
    // A late Detach from an earlier connection must not clear the account of the one now using the
    // slot.
    if (entry->Generation == slot.Generation)
        previous.swap(entry->Account);
}

std::shared_ptr<const ConnectionAccount> CConnectionAccounts::Find(const ConnectionSlot& slot) const
{
    Entry* entry = EntryOf(slot, false);
    if (entry == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(entry->Lock);
    if (entry->Generation != slot.Generation)
        return nullptr;
    return entry->Account;
}

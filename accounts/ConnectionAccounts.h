#pragma once
// What a connection was admitted as, found from its pool slot without any shared lock: the
// online entry's user name and the meter of its account. Each pool slot has its own entry,
// stamped with the slot's generation, so a later connection in the same slot never sees it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/ConnectionSlot.h"

class CAccountMeter;

struct ConnectionAccount {
    std::string UserName;                 // as the online entry spells it
    std::shared_ptr<CAccountMeter> Meter; // the account's meter (never null)

    // What the account store last answered for this entry to the questions every request asks
    // (whether a password is required, which web filters are on), so that a request asks the
    // store's lock only after the store changed. See CStoreAnswer.
    mutable std::atomic<std::uint64_t> PasswordAnswer{0};
    mutable std::atomic<std::uint64_t> FiltersAnswer{0};
};

// A small answer of the account store and the store's change count it holds for, in one word.
struct CStoreAnswer {
    // The answer when word holds one for changes; else false.
    static bool Read(std::uint64_t word, std::uint64_t changes, int& answer)
    {
        if ((word & kKnown) == 0 || (word >> kCountShift) != changes)
            return false;
        answer = static_cast<int>(word & kAnswerMask);
        return true;
    }
    // The word for answer at changes; 0 (nothing known) for an answer out of range.
    static std::uint64_t Make(std::uint64_t changes, int answer)
    {
        if (answer < 0 || static_cast<std::uint64_t>(answer) > kAnswerMask)
            return 0;
        return (changes << kCountShift) | kKnown | static_cast<std::uint64_t>(answer);
    }

private:
    static constexpr std::uint64_t kAnswerMask = 0xff;
    static constexpr std::uint64_t kKnown = 0x100;
    static constexpr int kCountShift = 9;
};

class CConnectionAccounts {
public:
    CConnectionAccounts();
    ~CConnectionAccounts();
    CConnectionAccounts(const CConnectionAccounts&) = delete;
    CConnectionAccounts& operator=(const CConnectionAccounts&) = delete;

    // Slots without a pool index are not remembered.
    void Attach(const ConnectionSlot& slot, std::shared_ptr<const ConnectionAccount> account);
    void Detach(const ConnectionSlot& slot);
    // The connection's account, or null when it was not admitted under one.
    std::shared_ptr<const ConnectionAccount> Find(const ConnectionSlot& slot) const;

private:
    struct Entry {
        mutable std::mutex Lock;
        std::uint64_t Generation = 0;
        std::shared_ptr<const ConnectionAccount> Account;
    };
    Entry* EntryOf(const ConnectionSlot& slot) const;

    std::unique_ptr<Entry[]> m_entries;
};

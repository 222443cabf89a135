#pragma once
// Wrong-password bookkeeping of one account (the lock-out after repeated wrong passwords).
#include <string>

struct LoginFailureRecord {
    std::string UserName;
    // Wrong passwords counted since the last reset.
    int FailureCount = 0;
    // Local time "%Y-%m-%d %H:%M:%S" at which the account's lock began; empty while unlocked.
    std::string LastFailure;
};

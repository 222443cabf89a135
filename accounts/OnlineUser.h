#pragma once
// One authorised client connection in the account service's online list.
#include <cstdint>
#include <memory>
#include <string>

#include "accounts/ConnectionAccounts.h"

#include "core/ServiceBasic.h"

struct OnlineUser {
    // Account the connection was admitted under, as the account spells it (at most 256 UTF-16
    // units); "Unknown" when every client is permitted.
    std::string UserName;
    // The password the client gave (memory only, at most 48 UTF-16 units), kept so that the
    // monitor can check it again.
    std::string Password;
    // Copy of the pool slot taken when the entry was added; its peer identifies the entry and
    // its index and generation let the monitor reach the live connection safely.
    ConnectionSlot Slot;
    // Local address (network byte order) the connection arrived on, read while the connection
    // was certainly alive, so the monitor never asks a socket number that may have been reused.
    std::uint32_t LocalAddress = 0;
    // 1 when the HTTP service vouched for a system-account login (password or NTLM) of this
    // connection; the monitor's re-checks pass it on.
    int WindowsVerified = 0;
    // The account and meter that the entry's connections are counted against.
    std::shared_ptr<const ConnectionAccount> Account;
    // Unique among the entries of the process; the monitor finds its entries again by it.
    std::uint64_t Id = 0;
    // The monitor's last check passed on the accounts, settings and login-failure records
    // alone: the next rounds leave the entry alone until one of those changes. Changed only
    // through the online list, which counts the entries without it.
    bool Settled = false;
};

constexpr std::size_t ONLINE_USER_NAME_MAX = 256;
constexpr std::size_t ONLINE_USER_PASSWORD_MAX = 48;

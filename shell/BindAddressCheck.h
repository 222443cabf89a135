#pragma once
// Repairs configured local addresses that the host no longer has (after a DHCP or dial-up
// change): the five outgoing addresses, the first local address and each account's outgoing
// address become the host address in the same /24 network, or "0.0.0.0" (the local address
// is left alone when nothing fits). Settings and accounts are saved when they changed.
#include <cstdint>
#include <functional>
#include <vector>

// Who hears what a repair saved: the account file first, then the settings file.
struct BindAddressNotices {
    std::function<void()> AccountsChanged;
    std::function<void()> SettingsChanged;
};

// 1 when anything was changed and saved, else 0. With notify the engine is told
// (CTRL_ACCOUNTS_CHANGED, CTRL_RELOAD_SETTINGS) through the control client.
int CheckBindAddresses(int notify);
// The same against a given list of host addresses (network byte order), telling notices.
int CheckBindAddresses(int notify, const std::vector<std::uint32_t>& hostAddresses,
                       const BindAddressNotices& notices);

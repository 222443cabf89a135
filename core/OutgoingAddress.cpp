/*
 * Finds which of the host's addresses fits a wanted outgoing address, and reads or stores the
 * outgoing address configured for each kind of service. OutgoingMember maps a kind to its settings
 * field for both reading and writing, so the two cannot disagree. Addresses of single accounts go
 * to the account store instead of the global settings.
 */
#include "core/OutgoingAddress.h"

#include <cstdio>

#include "core/AccountAddressStore.h"
#include "core/ServiceBasic.h"
#include "core/Settings.h"
#include "platform/HostAddresses.h"

namespace {

// A template so that one switch serves const and writable settings: the returned pointer is const
// exactly when data is. An unknown kind gives nullptr, which callers must check.
template <typename Data>
auto OutgoingMember(Data& data, int kind) -> decltype(&data.OutgoingIPHTTP)
{
    switch (kind) {
    case OUTGOING_KIND_HTTP: return &data.OutgoingIPHTTP;
    case OUTGOING_KIND_SOCKS: return &data.OutgoingIPSOCKS;
    case OUTGOING_KIND_NEWS: return &data.OutgoingIPNews;
    case OUTGOING_KIND_TELNET: return &data.OutgoingIPTelnet;
    case OUTGOING_KIND_FTP: return &data.OutgoingIPFTP;
    default: return nullptr;
    }
}

} // namespace

std::string FindHostAddress(const std::string& address)
{
    return FindHostAddress(address, platform::ListHostIPv4Addresses());
}

std::string FindHostAddress(const std::string& address, const std::vector<std::uint32_t>& own)
{
    for (std::uint32_t a : own) {
        if (platform::FormatIPv4(a) == address) {
            return address;
        }
    }
    for (std::uint32_t a : own) {
        std::string text = platform::FormatIPv4(a);
        if (SameSubnet(address, text, 24)) {
            return text;
        }
    }
    return {};
}

int SameSubnet(const std::string& a, const std::string& b, int bits)
{
    if (bits <= 0) {
        return 1;
    }
    // For 24 bits, 0xFFFFFFFF >> 24 is 0xFF, and its complement 0xFFFFFF00 keeps three octets. 32
    // and more are handled apart because shifting a 32-bit value by its full width is undefined.
    std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    int o[4] = {0, 0, 0, 0};
    auto value = [&o] {
        return (static_cast<std::uint32_t>(o[0]) << 24) + (static_cast<std::uint32_t>(o[1]) << 16) +
               (static_cast<std::uint32_t>(o[2]) << 8) + static_cast<std::uint32_t>(o[3]);
    };
    std::sscanf(a.c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]);
    std::uint32_t va = value() & mask;
    std::sscanf(b.c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]);
    std::uint32_t vb = value() & mask;
    return va == vb ? 1 : 0;
}

std::string ConfiguredOutgoingAddress(int kind)
{
    // The snapshot is held in a local variable because member points into it until the text has
    // been copied.
    auto snapshot = g_Settings.Snapshot();
    const std::string* member = OutgoingMember(*snapshot, kind);
    return member ? *member : std::string();
}

void StoreOutgoingAddress(int kind, int accountIndex, const std::string& address)
{
    // A negative index means the global setting. For an account the function returns here even
    // when no store is set, so an account's address never overwrites the global one.
    if (accountIndex >= 0) {
        if (IAccountAddressStore* store = GetAccountAddressStore()) {
            store->StoreAccountOutgoingIP(accountIndex, address);
        }
        return;
    }
    g_Settings.Modify([&](SettingsData& data) {
        // An unknown kind leaves the settings as they are.
        if (std::string* member = OutgoingMember(data, kind)) {
            *member = address;
        }
    });
}

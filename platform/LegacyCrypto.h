#pragma once
// The two legacy primitives that NTLM version 1 is built on, MD4 and single-block DES
// encryption. They stay behind this interface because the crypto library keeps them only in its
// deprecated low-level API.
#include <cstddef>
#include <cstdint>

// MD4 digest of data (RFC 1320).
void LegacyMd4(const void* data, std::size_t length, std::uint8_t digest[16]);

// A DES key schedule for encryption; wiped by its destructor.
class LegacyDesKey {
public:
    // The eight key bytes; their parity bits are ignored.
    explicit LegacyDesKey(const std::uint8_t key[8]);
    ~LegacyDesKey();
    LegacyDesKey(const LegacyDesKey&) = delete;
    LegacyDesKey& operator=(const LegacyDesKey&) = delete;

    // One block, most significant byte first.
    void EncryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;

private:
    alignas(8) unsigned char m_schedule[128];
};

/*
 * Wraps OpenSSL's deprecated MD4 and DES calls behind plain byte arrays, and wipes the hash state
 * and key copies after use.
 */
#include "platform/LegacyCrypto.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/md4.h>

#include <cstring>

// The header reserves 128 raw bytes instead of naming OpenSSL's type; a larger schedule would
// overrun them.
static_assert(sizeof(DES_key_schedule) <= 128);

void LegacyMd4(const void* data, std::size_t length, std::uint8_t digest[16])
{
    MD4_CTX context;
    MD4_Init(&context);
    MD4_Update(&context, data, length);
    MD4_Final(digest, &context);
    OPENSSL_cleanse(&context, sizeof(context));
}

LegacyDesKey::LegacyDesKey(const std::uint8_t key[8])
{
    DES_cblock block;
    std::memcpy(block, key, 8);
    // Unchecked, so wrong parity or a weak key is not refused.
    DES_set_key_unchecked(&block, reinterpret_cast<DES_key_schedule*>(m_schedule));
    OPENSSL_cleanse(block, sizeof(block));
}

LegacyDesKey::~LegacyDesKey() { OPENSSL_cleanse(m_schedule, sizeof(m_schedule)); }

void LegacyDesKey::EncryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const
{
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, in, 8);
    // The cast is needed because the parameter lacks const; encryption only reads the schedule.
    DES_ecb_encrypt(
        &input, &output,
        const_cast<DES_key_schedule*>(reinterpret_cast<const DES_key_schedule*>(m_schedule)),
        DES_ENCRYPT);
    std::memcpy(out, output, 8);
}

/*
 * Stands between the program's OpenSSL calls and a libcrypto that is opened on demand. A wrapper
 * asks Crypto() for the table of function pointers; the first such request opens the library and
 * fills the table, later ones just read it. The table is either complete or entirely null, so a
 * wrapper tests its own pointer and, when that is null, returns the failure value of its own
 * signature. CRYPTO_memcmp and OPENSSL_cleanse do their work here and leave the table alone.
 */
#include "platform/CryptoLibrary.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/ModuleLoader.h"

namespace {

// The number in the name must agree with the OpenSSL headers used to build: callers allocate
// MD4_CTX and DES_key_schedule with the headers' layout and the loaded library writes into them.
constexpr const char* CryptoLibraryFile = "libcrypto.so.3";

// The pointer types are derived from OpenSSL's own declarations, so they follow the headers'
// signatures. A further function needs a member here, a Bind call in Crypto() and a wrapper below.
struct CryptoFunctions {
    decltype(&DES_set_key_unchecked) DesSetKey = nullptr;
    decltype(&DES_ecb_encrypt) DesEcbEncrypt = nullptr;
    decltype(&MD4_Init) Md4Init = nullptr;
    decltype(&MD4_Update) Md4Update = nullptr;
    decltype(&MD4_Final) Md4Final = nullptr;
    decltype(&EVP_sha256) Sha256 = nullptr;
    decltype(&EVP_MD_fetch) MdFetch = nullptr;
    decltype(&EVP_Digest) Digest = nullptr;
    decltype(&HMAC) Hmac = nullptr;
    decltype(&EVP_MD_CTX_new) MdContextNew = nullptr;
    decltype(&EVP_MD_CTX_free) MdContextFree = nullptr;
    decltype(&EVP_DigestVerifyInit) DigestVerifyInit = nullptr;
    decltype(&EVP_DigestVerify) DigestVerify = nullptr;
    decltype(&EVP_PKEY_new_raw_public_key) NewRawPublicKey = nullptr;
    decltype(&d2i_PUBKEY) DecodePublicKey = nullptr;
    decltype(&EVP_PKEY_get_base_id) KeyBaseId = nullptr;
    decltype(&EVP_PKEY_free) KeyFree = nullptr;
};

// Every function or none: a library that lacks one is not used at all.
const CryptoFunctions& Crypto()
{
    static CryptoFunctions functions;
    static std::once_flag loaded;
    // Threads that arrive during the load wait here until it has ended, so the table can be read
    // afterwards without a lock.
    std::call_once(loaded, [] {
        // Binding goes into a local copy first, so a half-filled set can't reach the wrappers.
        CryptoFunctions found;
        platform::CLibraryBinding library(CryptoLibraryFile, platform::LibraryScope::Own);
        library.Bind("DES_set_key_unchecked", found.DesSetKey)
            .Bind("DES_ecb_encrypt", found.DesEcbEncrypt)
            .Bind("MD4_Init", found.Md4Init)
            .Bind("MD4_Update", found.Md4Update)
            .Bind("MD4_Final", found.Md4Final)
            .Bind("EVP_sha256", found.Sha256)
            .Bind("EVP_MD_fetch", found.MdFetch)
            .Bind("EVP_Digest", found.Digest)
            .Bind("HMAC", found.Hmac)
            .Bind("EVP_MD_CTX_new", found.MdContextNew)
            .Bind("EVP_MD_CTX_free", found.MdContextFree)
            .Bind("EVP_DigestVerifyInit", found.DigestVerifyInit)
            .Bind("EVP_DigestVerify", found.DigestVerify)
            .Bind("EVP_PKEY_new_raw_public_key", found.NewRawPublicKey)
            .Bind("d2i_PUBKEY", found.DecodePublicKey)
            .Bind("EVP_PKEY_get_base_id", found.KeyBaseId)
            .Bind("EVP_PKEY_free", found.KeyFree);
        // The block runs once, so a failed load isn't tried again: the table stays null until the
        // process ends.
        if (library.Complete("nothing is signed or hashed")) {
            functions = found;
        }
    });
    return functions;
}

} // namespace

namespace platform {

// One pointer answers for the whole table, which is copied complete or not at all.
bool LoadCrypto() { return Crypto().Sha256 != nullptr; }

} // namespace platform

// libcrypto's own functions, passed on to the loaded library. Hidden: exported, they would take
// the place of the library's own functions in its calls to itself (and in libraries loaded
// later that use it, such as libcurl's TLS).
#pragma GCC visibility push(hidden)

// Comparing and wiping need no library, and the engine wipes keys at its start: neither loads it.
int CRYPTO_memcmp(const void* a, const void* b, size_t length)
{
    // Every byte is read whatever the first difference: the time tells nothing of where it is.
    const auto* x = static_cast<const volatile unsigned char*>(a);
    // Reading through volatile keeps the compiler from dropping reads or leaving the loop early.
    const auto* y = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    // A bit once set stays set: 0x41 against 0x43 gives 0x02, and equal bytes after it leave 0x02,
    // so the result is 1. Length 0 gives 0.
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    // Tells equal from different and gives no order, unlike memcmp.
    return difference != 0 ? 1 : 0;
}

// A plain memset of memory that isn't read again may be optimised away; explicit_bzero is not.
void OPENSSL_cleanse(void* pointer, size_t length) { explicit_bzero(pointer, length); }

// There is no return value to report a missing library; the schedule is then zeroed rather than
// left with whatever the memory held. LoadCrypto() tells the two cases apart.
void DES_set_key_unchecked(const_DES_cblock* key, DES_key_schedule* schedule)
{
    if (Crypto().DesSetKey)
        Crypto().DesSetKey(key, schedule);
    else
        explicit_bzero(schedule, sizeof *schedule);
}

// Without the library the output block is zeroed, so neither stale bytes nor the input pass for a
// result.
void DES_ecb_encrypt(const_DES_cblock* input, DES_cblock* output, DES_key_schedule* schedule,
                     int encrypt)
{
    if (Crypto().DesEcbEncrypt)
        Crypto().DesEcbEncrypt(input, output, schedule, encrypt);
    else
        std::memset(output, 0, sizeof *output);
}

int MD4_Init(MD4_CTX* context)
{
    if (Crypto().Md4Init)
        return Crypto().Md4Init(context);
    // Leaves a defined context even for a caller that goes on after the 0.
    std::memset(context, 0, sizeof *context);
    return 0;
}

int MD4_Update(MD4_CTX* context, const void* data, size_t length)
{
    return Crypto().Md4Update ? Crypto().Md4Update(context, data, length) : 0;
}

int MD4_Final(unsigned char* digest, MD4_CTX* context)
{
    if (Crypto().Md4Final)
        return Crypto().Md4Final(digest, context);
    // The 16 digest bytes are defined either way; the return value tells a real digest from this
    // filler.
    std::memset(digest, 0, MD4_DIGEST_LENGTH);
    return 0;
}

// A null type does no harm in EVP_Digest and HMAC here: their pointers are then null too, and they
// fail without looking at it.
const EVP_MD* EVP_sha256() { return Crypto().Sha256 ? Crypto().Sha256() : nullptr; }

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* context, const char* algorithm, const char* properties)
{
    // Null has two causes: no library, or a loaded one that doesn't offer the algorithm with these
    // properties.
    return Crypto().MdFetch ? Crypto().MdFetch(context, algorithm, properties) : nullptr;
}

int EVP_Digest(const void* data, size_t count, unsigned char* digest, unsigned int* size,
               const EVP_MD* type, ENGINE* engine)
{
    if (Crypto().Digest)
        return Crypto().Digest(data, count, digest, size, type, engine);
    // The size is optional. The digest buffer isn't touched on this path, so the 0 must be checked
    // before reading it.
    if (size)
        *size = 0;
    return 0;
}

unsigned char* HMAC(const EVP_MD* type, const void* key, int keyLength, const unsigned char* data,
                    size_t dataLength, unsigned char* digest, unsigned int* digestLength)
{
    if (Crypto().Hmac)
        return Crypto().Hmac(type, key, keyLength, data, dataLength, digest, digestLength);
    if (digestLength)
        *digestLength = 0;
    return nullptr;
}

EVP_MD_CTX* EVP_MD_CTX_new() { return Crypto().MdContextNew ? Crypto().MdContextNew() : nullptr; }

// Without the library EVP_MD_CTX_new gave out no context, so there is nothing to release.
void EVP_MD_CTX_free(EVP_MD_CTX* context)
{
    if (Crypto().MdContextFree)
        Crypto().MdContextFree(context);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* context, EVP_PKEY_CTX** keyContext, const EVP_MD* type,
                         ENGINE* engine, EVP_PKEY* key)
{
    return Crypto().DigestVerifyInit
               ? Crypto().DigestVerifyInit(context, keyContext, type, engine, key)
               : 0;
}

// Needs a context prepared by EVP_DigestVerifyInit. Just 1 means a valid signature; libcrypto may
// also return negative values for errors, so compare with 1. A missing library gives 0, which
// reads as not verified.
int EVP_DigestVerify(EVP_MD_CTX* context, const unsigned char* signature, size_t signatureLength,
                     const unsigned char* data, size_t dataLength)
{
    return Crypto().DigestVerify
               ? Crypto().DigestVerify(context, signature, signatureLength, data, dataLength)
               : 0;
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* engine, const unsigned char* key,
                                      size_t length)
{
    return Crypto().NewRawPublicKey ? Crypto().NewRawPublicKey(type, engine, key, length) : nullptr;
}

// libcrypto moves *data past the key it has parsed; without the library *data and *key keep their
// values.
EVP_PKEY* d2i_PUBKEY(EVP_PKEY** key, const unsigned char** data, long length)
{
    return Crypto().DecodePublicKey ? Crypto().DecodePublicKey(key, data, length) : nullptr;
}

int EVP_PKEY_get_base_id(const EVP_PKEY* key)
{
    // EVP_PKEY_NONE equals no real key type, so a caller's comparison with the type it expects
    // fails.
    return Crypto().KeyBaseId ? Crypto().KeyBaseId(key) : EVP_PKEY_NONE;
}

void EVP_PKEY_free(EVP_PKEY* key)
{
    if (Crypto().KeyFree)
        Crypto().KeyFree(key);
}

#pragma GCC visibility pop

/*
 * Checks a detached Ed25519 signature over the bytes of a file. VerifyFileSignature decodes key
 * and signature first, reads the file only if both have the right form, and then passes the whole
 * content to OpenSSL in one call. IsUsablePublicKey runs the same key decoding by itself, so both
 * functions accept the same keys.
 */
#include "platform/PackageSignature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/AtomicFile.h"
#include "platform/Base64.h"

namespace platform {

namespace {

constexpr std::size_t RAW_KEY_SIZE = 32;
constexpr std::size_t SIGNATURE_SIZE = 64;
// Installer packages are far below this; a larger file is not read into memory.
constexpr std::size_t MAX_SIGNED_FILE = std::size_t(1) << 30;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyDeleter>;

KeyPointer ReadPublicKey(const std::string& base64)
{
    std::string bytes;
    if (base64.empty() || !Base64Decode(base64, bytes))
        return nullptr;
    // d2i_PUBKEY moves the pointer it is given, so it gets this separate one.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    KeyPointer key;
    if (bytes.size() == RAW_KEY_SIZE)
        key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data, bytes.size()));
    else
        key.reset(d2i_PUBKEY(nullptr, &data, static_cast<long>(bytes.size())));
    // The DER form can hold other kinds of key, such as RSA, which are dropped here.
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

// The length tells the forms apart: 64 bytes are taken as raw, while their padded Base64 text has
// 88 characters. Anything else gives an empty string, which the caller treats as failure.
std::string RawSignature(const std::string& signature)
{
    if (signature.size() == SIGNATURE_SIZE)
        return signature;
    std::string decoded;
    if (Base64Decode(signature, decoded) && decoded.size() == SIGNATURE_SIZE)
        return decoded;
    return {};
}

} // namespace

bool IsUsablePublicKey(const std::string& publicKeyBase64)
{
    return ReadPublicKey(publicKeyBase64) != nullptr;
}

bool VerifyFileSignature(const std::string& filePath, const std::string& signature,
                         const std::string& publicKeyBase64)
{
    const KeyPointer key = ReadPublicKey(publicKeyBase64);
    const std::string raw = RawSignature(signature);
    std::string content;
    if (!key || raw.empty() || !ReadWholeFile(filePath, content, MAX_SIGNED_FILE))
        return false;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; 0 is a mismatch and other values are errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw.data()),
                            raw.size(), reinterpret_cast<const unsigned char*>(content.data()),
                            content.size()) == 1;
}

} // namespace platform

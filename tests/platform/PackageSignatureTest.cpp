/*
 * Signs a small script with a fresh Ed25519 key and checks which combinations of file, signature
 * and key VerifyFileSignature accepts. KeyPair makes the keys through OpenSSL and hands out the
 * public half in two text forms, raw and DER. Each rejected case differs from the accepted raw-key
 * case in one input, so a failure points at that input.
 */
#include "platform/PackageSignature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/TempHome.h"
#include "core/UrlCoding.h"

using namespace platform;

namespace {

// Owns Key, which the destructor frees, so a pair is used in place and not copied.
struct KeyPair {
    EVP_PKEY* Key = nullptr;
    explicit KeyPair(int type)
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(type, nullptr);
        EVP_PKEY_keygen_init(context);
        // The RSA size can be set only after keygen_init and before keygen.
        if (type == EVP_PKEY_RSA)
            EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048);
        EVP_PKEY_keygen(context, &Key);
        EVP_PKEY_CTX_free(context);
    }
    ~KeyPair() { EVP_PKEY_free(Key); }
    // Works for Ed25519, whose raw public key is exactly 32 bytes; an RSA key has no raw form and
    // goes through DerPublicBase64.
    std::string RawPublicBase64() const
    {
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(Key, raw, &size);
        return Base64Encode(std::string(reinterpret_cast<char*>(raw), size));
    }
    std::string DerPublicBase64() const
    {
        // With a null pointer i2d_PUBKEY allocates the buffer itself, hence OPENSSL_free below.
        unsigned char* der = nullptr;
        const int size = i2d_PUBKEY(Key, &der);
        std::string text = Base64Encode(std::string(reinterpret_cast<char*>(der), size));
        OPENSSL_free(der);
        return text;
    }
    std::string Sign(const std::string& data) const
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // Ed25519 takes no separate digest, so the digest stays null and the data is signed in one
        // call. Its signatures are 64 bytes, the size of the buffer below.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, Key);
        unsigned char signature[64];
        size_t size = sizeof signature;
        EVP_DigestSign(context, signature, &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(context);
        return std::string(reinterpret_cast<char*>(signature), size);
    }
};

} // namespace

TEST(PackageSignature, OnlyTheSignedFileUnderTheSetKeyVerifies)
{
    TempHome home;
    const std::string package = "#!/bin/sh\necho installing\n";
    home.Write("pkg.run", package);
    home.Write("tampered.run", package + " ");
    KeyPair publisher(EVP_PKEY_ED25519), other(EVP_PKEY_ED25519), rsa(EVP_PKEY_RSA);
    const std::string signature = publisher.Sign(package);
    struct Case {
        const char* Name;
        std::string File, Signature, Key;
        bool Valid;
    };
    // The cut signature loses its first byte, leaving 63 of 64.
    const Case cases[] = {
        {"raw key", "pkg.run", signature, publisher.RawPublicBase64(), true},
        {"DER key", "pkg.run", signature, publisher.DerPublicBase64(), true},
        {"Base64 signature", "pkg.run", Base64Encode(signature), publisher.RawPublicBase64(), true},
        {"changed file", "tampered.run", signature, publisher.RawPublicBase64(), false},
        {"other key", "pkg.run", signature, other.RawPublicBase64(), false},
        {"RSA key", "pkg.run", signature, rsa.DerPublicBase64(), false},
        {"no key", "pkg.run", signature, "", false},
        {"no signature", "pkg.run", "", publisher.RawPublicBase64(), false},
        {"cut signature", "pkg.run", signature.substr(1), publisher.RawPublicBase64(), false},
        {"missing file", "none.run", signature, publisher.RawPublicBase64(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Valid, VerifyFileSignature(home.Path(c.File), c.Signature, c.Key));
    }
    EXPECT_TRUE(IsUsablePublicKey(publisher.RawPublicBase64()));
    EXPECT_FALSE(IsUsablePublicKey(rsa.DerPublicBase64()));
    EXPECT_FALSE(IsUsablePublicKey("not base64 at all!"));
}

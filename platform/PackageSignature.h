#pragma once
// Detached Ed25519 signatures of downloaded files, checked with OpenSSL. The public key is
// given as Base64 text: either the 32 raw key bytes or the DER form of a public key ("openssl
// pkey -pubout -outform DER"). A signature is the 64 raw bytes "openssl pkeyutl -sign -rawin"
// writes, or the same as Base64 text.
#include <string>

namespace platform {

// True only when the key is an Ed25519 key and the signature verifies over the whole file.
bool VerifyFileSignature(const std::string& filePath, const std::string& signature,
                         const std::string& publicKeyBase64);

// True when the text is a usable Ed25519 public key.
bool IsUsablePublicKey(const std::string& publicKeyBase64);

} // namespace platform

/*
 * Keeps the key file that both ends of the control channel share and computes the proofs they
 * exchange. LoadOrCreateControlSecret tries ReadControlSecret first, writes a new key when that
 * gives none, then reads the stored one back. The secret keys the HMAC in Proof, under one label
 * for the client and another for the server, and ControlProofEquals compares the outcome. No state
 * is kept between calls.
 */
#include "core/ControlAuth.h"

#include "core/UrlCoding.h"
#include "platform/SecretFile.h"
#include "platform/SystemRandom.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

std::string Hex(const unsigned char* bytes, size_t length)
{
    return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// Accepts 64 lower-case digits, the hex form of 32 bytes. Hex must yield lower case, or a newly
// made key would fail its read-back.
bool IsHexSecret(const std::string& s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string Proof(std::string_view label, std::string_view secret, std::string_view serverNonce,
                  std::string_view clientNonce)
{
    // The line feeds keep the parts apart: without them "ab" with "c" would sign the same message
    // as "a" with "bc".
    std::string message(label);
    message += '\n';
    message += serverNonce;
    message += '\n';
    message += clientNonce;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
              &macLength))
        return std::string();
    return Hex(mac, macLength);
}

std::string SecretPath(const std::string& folder) { return folder + "/" + CONTROL_SECRET_FILE; }

} // namespace

std::string ControlSecretExposedText(const std::string& folder)
{
    const std::string path = SecretPath(folder);
    return "The control key " + path + " can be read by other users and is not used. Make it " +
           "private with \"chmod o-rwx " + path + "\" and start the program again.";
}

int ReadControlSecret(const std::string& folder, std::string& secret)
{
    std::string data;
    unsigned mode = 0;
    if (!platform::ReadPrivateFile(SecretPath(folder), data, 256, &mode))
        return 0;
    // Tested before the content, so an exposed file is reported even when its text is malformed.
    // Only the bits for others count: 0644 leaves 4 and is refused, 0640 leaves 0.
    if ((mode & 0007u) != 0)
        return CONTROL_SECRET_EXPOSED;
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r'))
        data.pop_back();
    if (!IsHexSecret(data))
        return 0;
    secret = data;
    return 1;
}

int LoadOrCreateControlSecret(const std::string& folder, std::string& secret)
{
    const int existing = ReadControlSecret(folder, secret);
    // This also passes on CONTROL_SECRET_EXPOSED, so an exposed key is never replaced.
    if (existing != 0)
        return existing;
    unsigned char bytes[32];
    if (!platform::FillSystemRandom(bytes, sizeof bytes))
        return 0;
    std::string fresh = Hex(bytes, sizeof bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    // Another process may have created it meanwhile: whoever won, read back what is stored.
    if (platform::CreatePrivateFileExclusive(SecretPath(folder), fresh + "\n") < 0)
        return 0;
    return ReadControlSecret(folder, secret);
}

std::string NewControlNonce()
{
    unsigned char bytes[16];
    if (!platform::FillSystemRandom(bytes, sizeof bytes))
        return std::string();
    return Hex(bytes, sizeof bytes);
}

std::string ControlClientProof(std::string_view secret, std::string_view serverNonce,
                               std::string_view clientNonce)
{
    return Proof("Tarvixo control client", secret, serverNonce, clientNonce);
}

std::string ControlServerProof(std::string_view secret, std::string_view serverNonce,
                               std::string_view clientNonce)
{
    return Proof("Tarvixo control server", secret, serverNonce, clientNonce);
}

bool ControlProofEquals(std::string_view a, std::string_view b)
{
    // Proof returns an empty string on failure, so two failed proofs must not count as equal.
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

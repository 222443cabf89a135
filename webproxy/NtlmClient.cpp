/*
 * Builds both client messages of the login as byte vectors, a fixed header with little-endian
 * length and offset fields followed by the payload, and encodes them as Base64.
 * CreateNegotiateMessage must run first: it stores the user, password, domain and shortened
 * workstation name that CreateAuthenticateMessage reads. There the password becomes a hash, the
 * hash three DES keys, and each key encrypts the proxy's challenge into 8 of the 24 response
 * bytes.
 */
#include "webproxy/NtlmClient.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "platform/LegacyCrypto.h"
#include "platform/SystemAccounts.h"

namespace {

constexpr std::uint32_t kNegotiateFlags = 0xB203;
constexpr std::uint32_t kAuthenticateFlags = 0x8201;
constexpr std::size_t kNegotiateHeader = 32;
constexpr std::size_t kAuthenticateHeader = 64;
constexpr std::size_t kResponseLength = 24;
// Bounds the whole message, so that a length inside it fits the 16 bits Put16 writes.
constexpr std::size_t kMaxMessage = 0xFFFF;

// Low byte first, whatever the host's byte order. Nothing checks bounds: the vector must already
// hold at + 2 bytes.
void Put16(std::vector<std::uint8_t>& m, std::size_t at, std::size_t value)
{
    m[at] = static_cast<std::uint8_t>(value & 0xFF);
    m[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void Put32(std::vector<std::uint8_t>& m, std::size_t at, std::size_t value)
{
    Put16(m, at, value & 0xFFFF);
    Put16(m, at + 2, (value >> 16) & 0xFFFF);
}

// Length, maximum length and offset of a field in the authenticate message.
void PutField(std::vector<std::uint8_t>& m, std::size_t at, std::size_t length, std::size_t offset)
{
    Put16(m, at, length);
    Put16(m, at + 2, length);
    Put32(m, at + 4, offset);
}

std::vector<std::uint8_t> NewMessage(std::size_t size, std::uint32_t type)
{
    std::vector<std::uint8_t> m(size, 0);
    // Eight bytes take in the literal's closing zero, which belongs to the signature.
    std::memcpy(m.data(), "NTLMSSP", 8);
    Put32(m, 8, type);
    return m;
}

std::string Utf16Le(const std::string& text)
{
    std::u16string wide = TextToWide(text);
    std::string out;
    out.reserve(wide.size() * 2);
    for (char16_t unit : wide) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::string ToBase64(const std::vector<std::uint8_t>& m)
{
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(m.data()), m.size()));
}

// Overwrites before clearing, because clear alone would leave the old bytes in the buffer.
void Wipe(std::string& s)
{
    if (!s.empty()) {
        OPENSSL_cleanse(s.data(), s.size());
    }
    s.clear();
}

} // namespace

NtlmClient::NtlmClient(std::string computerName) : m_workstation(std::move(computerName)) {}

NtlmClient::~NtlmClient() { Wipe(m_password); }

// Without a dot the whole name counts as the first label. "fileserver01-london.example" gives
// "FILESERVER01-LO".
std::string NtlmClient::WorkstationName(const std::string& hostName)
{
    std::string name = hostName.substr(0, hostName.find('.'));
    return ToUpperAscii(CutToUtf16Units(name, 15));
}

int NtlmClient::CreateNegotiateMessage(std::string& out, const std::string& user,
                                       const std::string& password, const std::string& domain)
{
    m_user = user;
    // Overwritten before the assignment, which could otherwise release the old buffer with the
    // password still in it.
    Wipe(m_password);
    m_password = password;
    m_domain = domain;
    m_workstation = WorkstationName(m_workstation.empty() ? LocalHostName() : m_workstation);

    std::string station = TextToAnsi(m_workstation);
    std::string domainBytes = TextToAnsi(m_domain);
    // The station comes before the domain: "PC1" and "CORP" give 32 + 3 + 4 = 39 bytes, with the
    // station at 32 and the domain at 35.
    std::size_t size = kNegotiateHeader + station.size() + domainBytes.size();
    if (size > kMaxMessage) {
        return 0;
    }
    std::vector<std::uint8_t> m = NewMessage(size, 1);
    Put32(m, 12, kNegotiateFlags);
    Put16(m, 16, domainBytes.size()); // maximum-length fields stay 0
    Put32(m, 20, kNegotiateHeader + station.size());
    Put16(m, 24, station.size());
    Put32(m, 28, kNegotiateHeader);
    std::memcpy(m.data() + kNegotiateHeader, station.data(), station.size());
    std::memcpy(m.data() + kNegotiateHeader + station.size(), domainBytes.data(),
                domainBytes.size());
    out = ToBase64(m);
    return 1;
}

int NtlmClient::CreateAuthenticateMessage(std::string& out, const std::string& challenge)
{
    std::string decoded;
    // Only the server challenge at offset 24 is used; a shorter message holds none.
    if (!Base64Decode(TextToAnsi(challenge), decoded) || decoded.size() < 32) {
        return 0;
    }
    std::uint8_t serverChallenge[8];
    std::memcpy(serverChallenge, decoded.data() + 24, 8);

    std::uint8_t lm[kResponseLength] = {}; // stays zero when the password has no LM hash
    // Needs no initial value: NtHash always returns 1, so ComputeResponse fills all 24 bytes.
    std::uint8_t nt[kResponseLength];
    ComputeResponse(lm, m_password, serverChallenge, RESPONSE_LM);
    ComputeResponse(nt, m_password, serverChallenge, RESPONSE_NT);

    std::string domain = Utf16Le(m_domain);
    std::string user = Utf16Le(m_user);
    std::string station = Utf16Le(m_workstation);
    std::size_t names = domain.size() + user.size() + station.size();
    std::size_t size = kAuthenticateHeader + names + 2 * kResponseLength;
    if (size > kMaxMessage) {
        return 0;
    }
    std::vector<std::uint8_t> m = NewMessage(size, 3);
    // The names come first, then the LM and NT responses. With domain "DOM", user "bob" and
    // station "PC" the names take 6 + 6 + 4 = 16 bytes, so they start at 64, 70 and 76, LM at 80
    // and NT at 104, and the size is 128.
    std::size_t lmOffset = kAuthenticateHeader + names;
    PutField(m, 12, kResponseLength, lmOffset);
    PutField(m, 20, kResponseLength, lmOffset + kResponseLength);
    PutField(m, 28, domain.size(), kAuthenticateHeader);
    PutField(m, 36, user.size(), kAuthenticateHeader + domain.size());
    PutField(m, 44, station.size(), kAuthenticateHeader + domain.size() + user.size());
    Put32(m, 52, 0);
    Put32(m, 56, size); // offset of the (absent) session key
    Put32(m, 60, kAuthenticateFlags);
    std::uint8_t* p = m.data() + kAuthenticateHeader;
    // This order must match the offsets written above; afterwards p stands at lmOffset, where the
    // responses go.
    for (const std::string* part : {&domain, &user, &station}) {
        p = std::copy(part->begin(), part->end(), p);
    }
    std::memcpy(p, lm, kResponseLength);
    std::memcpy(p + kResponseLength, nt, kResponseLength);
    out = ToBase64(m);
    OPENSSL_cleanse(lm, sizeof(lm));
    OPENSSL_cleanse(nt, sizeof(nt));
    return 1;
}

int NtlmClient::ComputeResponse(std::uint8_t out[24], const std::string& password,
                                const std::uint8_t challenge[8], int kind)
{
    // The 16 hash bytes and five zeros make three 7-byte DES keys; the third holds hash bytes 14
    // and 15 and the zeros.
    std::uint8_t hash[21] = {};
    int formed = kind == RESPONSE_LM ? LmHash(hash, password) : NtHash(hash, password);
    if (formed) {
        for (int group = 0; group < 3; ++group) {
            std::uint8_t key[8];
            MakeDesKey(hash + 7 * group, key);
            DesEncryptBlock(key, challenge, out + 8 * group);
            OPENSSL_cleanse(key, sizeof(key));
        }
    }
    OPENSSL_cleanse(hash, sizeof(hash));
    return formed;
}

int NtlmClient::LmHash(std::uint8_t out[16], const std::string& password)
{
    std::string bytes = TextToAnsi(password);
    // Two 7-byte halves hold 14 bytes at most. The limit counts bytes after TextToAnsi, not
    // characters.
    if (bytes.size() >= 15) {
        Wipe(bytes);
        return 0;
    }
    // Zeros pad a shorter password. With 7 bytes or fewer the second half stays all zero, so the
    // last 8 hash bytes are the same for every such password.
    std::uint8_t upper[14] = {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
    }
    static const std::uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    for (int half = 0; half < 2; ++half) {
        std::uint8_t key[8];
        MakeDesKey(upper + 7 * half, key);
        DesEncryptBlock(key, kMagic, out + 8 * half);
        OPENSSL_cleanse(key, sizeof(key));
    }
    OPENSSL_cleanse(upper, sizeof(upper));
    Wipe(bytes);
    return 1;
}

// Unlike LmHash, this keeps the case of letters and has no length limit, so a hash is formed for
// every password.
int NtlmClient::NtHash(std::uint8_t out[16], const std::string& password)
{
    std::string wide = Utf16Le(password);
    Md4(out, wide.data(), wide.size());
    Wipe(wide);
    return 1;
}

void NtlmClient::MakeDesKey(const std::uint8_t in[7], std::uint8_t key[8])
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 7; ++i) {
        bits = (bits << 8) | in[i];
    }
    // Cuts the 56 bits into groups of seven from the top, shifts 49, 42 and so on down to 0, and
    // leaves the lowest bit, DES's parity bit, at 0. Input FF 00 00 00 00 00 00 gives FE, then 80
    // for the one bit left over, then zeros.
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<std::uint8_t>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
    }
}

void NtlmClient::DesEncryptBlock(const std::uint8_t key[8], const std::uint8_t in[8],
                                 std::uint8_t out[8])
{
    LegacyDesKey schedule(key);
    schedule.EncryptBlock(in, out);
}

void NtlmClient::Md4(std::uint8_t out[16], const void* data, std::size_t length)
{
    LegacyMd4(data, length, out);
}

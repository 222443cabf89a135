#include "webproxy/NtlmClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/UrlCoding.h"

namespace {

std::string Hex(const std::uint8_t* data, std::size_t length)
{
    return HexEncode(std::string_view(reinterpret_cast<const char*>(data), length));
}

std::vector<std::uint8_t> Unhex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<std::uint8_t> FromBase64(const std::string& text)
{
    std::string bytes;
    EXPECT_EQ(Base64Decode(text, bytes), 1);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

unsigned Get16(const std::vector<std::uint8_t>& m, std::size_t at)
{
    return m.at(at) | (m.at(at + 1) << 8);
}

unsigned Get32(const std::vector<std::uint8_t>& m, std::size_t at)
{
    return Get16(m, at) | (Get16(m, at + 2) << 16);
}

TEST(NtlmClient, Md4Vectors)
{
    const struct {
        std::string input;
        std::string digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) {
        std::uint8_t digest[16];
        NtlmClient::Md4(digest, c.input.data(), c.input.size());
        EXPECT_EQ(Hex(digest, 16), c.digest) << '"' << c.input << '"';
    }
}

TEST(NtlmClient, DesVectorsAndKeySpreading)
{
    const struct {
        const char* meaning;
        std::string key, plain, cipher;
    } cases[] = {
        {"textbook example", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"parity bits ignored", "123457799bbcdff0", "0123456789abcdef", "85e813540f0ab405"},
        {"NBS weak-key vector", "0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> key = Unhex(c.key), plain = Unhex(c.plain);
        std::uint8_t out[8];
        NtlmClient::DesEncryptBlock(key.data(), plain.data(), out);
        EXPECT_EQ(Hex(out, 8), c.cipher) << c.meaning;
    }

    const struct {
        std::string in, key;
    } spread[] = {
        {"ffffffffffffff", "fefefefefefefefe"},
        {"00000000000000", "0000000000000000"},
        {"80000000000001", "8000000000000002"},
    };
    for (const auto& s : spread) {
        std::vector<std::uint8_t> in = Unhex(s.in);
        std::uint8_t key[8];
        NtlmClient::MakeDesKey(in.data(), key);
        EXPECT_EQ(Hex(key, 8), s.key) << s.in;
    }
}

TEST(NtlmClient, PasswordHashes)
{
    const struct {
        const char* meaning;
        std::string password;
        int lmFormed;
        std::string lm, nt;
    } cases[] = {
        {"empty password", "", 1, "aad3b435b51404eeaad3b435b51404ee",
         "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"published example", "Password", 1, "e52cac67419a9a224a3b108f3fa6cb6d",
         "a4f49c406510bdcab6824ee7c30fd852"},
        {"mixed case example", "SecREt01", 1, "ff3750bcc2b22412c2265b23734e0dac",
         "cd06ca7c7e10c99b1d33b7485a2ed808"},
        {"14 bytes still have an LM hash", "abcdefghijklmn", 1, "", ""},
        {"15 bytes have none", "abcdefghijklmno", 0, "", ""},
    };
    for (const auto& c : cases) {
        std::uint8_t lm[16] = {};
        std::uint8_t nt[16];
        EXPECT_EQ(NtlmClient::LmHash(lm, c.password), c.lmFormed) << c.meaning;
        EXPECT_EQ(NtlmClient::NtHash(nt, c.password), 1) << c.meaning;
        if (!c.lm.empty()) {
            EXPECT_EQ(Hex(lm, 16), c.lm) << c.meaning;
            EXPECT_EQ(Hex(nt, 16), c.nt) << c.meaning;
        }
    }

    std::uint8_t lower[16], upper[16], ntLower[16], ntUpper[16];
    NtlmClient::LmHash(lower, "secret01");
    NtlmClient::LmHash(upper, "SECRET01");
    NtlmClient::NtHash(ntLower, "secret01");
    NtlmClient::NtHash(ntUpper, "SECRET01");
    EXPECT_EQ(Hex(lower, 16), Hex(upper, 16)) << "LM ignores the case of ASCII letters";
    EXPECT_NE(Hex(ntLower, 16), Hex(ntUpper, 16)) << "NT keeps it";
}

TEST(NtlmClient, PublishedResponses)
{
    const std::uint8_t challenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const struct {
        std::string password;
        int kind;
        std::string response;
    } cases[] = {
        {"Password", NtlmClient::RESPONSE_LM, "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"},
        {"Password", NtlmClient::RESPONSE_NT, "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
        {"SecREt01", NtlmClient::RESPONSE_LM, "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56"},
        {"SecREt01", NtlmClient::RESPONSE_NT, "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6"},
    };
    for (const auto& c : cases) {
        std::uint8_t out[24];
        ASSERT_EQ(NtlmClient::ComputeResponse(out, c.password, challenge, c.kind), 1);
        EXPECT_EQ(Hex(out, 24), c.response) << c.password << " kind " << c.kind;
    }
    std::uint8_t untouched[24];
    std::memset(untouched, 0x5a, sizeof(untouched));
    EXPECT_EQ(NtlmClient::ComputeResponse(untouched, "fifteen-bytes!!", challenge,
                                          NtlmClient::RESPONSE_LM),
              0);
    EXPECT_EQ(untouched[0], 0x5a);
}

TEST(NtlmClient, NegotiateMessageLayout)
{
    NtlmClient client("wks.example.org");
    std::string text;
    ASSERT_EQ(client.CreateNegotiateMessage(text, "usr", "pw", "DOM"), 1);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    std::vector<std::uint8_t> m = FromBase64(text);
    ASSERT_EQ(m.size(), 38u);
    EXPECT_EQ(std::memcmp(m.data(), "NTLMSSP\0", 8), 0);
    EXPECT_EQ(Get32(m, 8), 1u);
    EXPECT_EQ(Get32(m, 12), 0xB203u);
    EXPECT_EQ(Get16(m, 16), 3u);  // domain length
    EXPECT_EQ(Get16(m, 18), 0u);  // its maximum length stays 0
    EXPECT_EQ(Get32(m, 20), 35u); // domain offset
    EXPECT_EQ(Get16(m, 24), 3u);  // workstation length
    EXPECT_EQ(Get16(m, 26), 0u);
    EXPECT_EQ(Get32(m, 28), 32u);
    EXPECT_EQ(std::string(m.begin() + 32, m.end()), "WKSDOM");
}

TEST(NtlmClient, AuthenticateMessageLayout)
{
    NtlmClient client("abc");
    std::string negotiate, authenticate;
    ASSERT_EQ(client.CreateNegotiateMessage(negotiate, "usr", "Password", "dom"), 1);
    std::vector<std::uint8_t> challenge(48, 0);
    std::memcpy(challenge.data(), "NTLMSSP\0\2\0\0\0", 12);
    const std::uint8_t server[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    std::memcpy(challenge.data() + 24, server, 8);
    std::string challengeText = Base64Encode(std::string(challenge.begin(), challenge.end()));
    ASSERT_EQ(client.CreateAuthenticateMessage(authenticate, challengeText), 1);

    std::vector<std::uint8_t> m = FromBase64(authenticate);
    ASSERT_EQ(m.size(), 130u);
    EXPECT_EQ(Get32(m, 8), 3u);
    const struct {
        const char* field;
        std::size_t at;
        unsigned length, offset;
    } fields[] = {
        {"LM", 12, 24, 82},  {"NT", 20, 24, 106},        {"domain", 28, 6, 64},
        {"user", 36, 6, 70}, {"workstation", 44, 6, 76},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(Get16(m, f.at), f.length) << f.field;
        EXPECT_EQ(Get16(m, f.at + 2), f.length) << f.field;
        EXPECT_EQ(Get32(m, f.at + 4), f.offset) << f.field;
    }
    EXPECT_EQ(Get32(m, 52), 0u);
    EXPECT_EQ(Get32(m, 56), 130u);
    EXPECT_EQ(Get32(m, 60), 0x8201u);
    EXPECT_EQ(std::string(m.begin() + 64, m.begin() + 82),
              std::string("d\0o\0m\0u\0s\0r\0A\0B\0C\0", 18));
    EXPECT_EQ(Hex(m.data() + 82, 24), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(Hex(m.data() + 106, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(NtlmClient, LongPasswordSendsZeroLmField)
{
    NtlmClient client("abc");
    std::string negotiate, authenticate;
    client.CreateNegotiateMessage(negotiate, "u", "a-password-of-20-byte", "");
    std::string challenge(32, '\0');
    ASSERT_EQ(client.CreateAuthenticateMessage(authenticate, Base64Encode(challenge)), 1);
    std::vector<std::uint8_t> m = FromBase64(authenticate);
    unsigned lmOffset = Get32(m, 16);
    EXPECT_EQ(Hex(m.data() + lmOffset, 24), std::string(48, '0'));
    EXPECT_NE(Hex(m.data() + Get32(m, 24), 24), std::string(48, '0'));
}

TEST(NtlmClient, UnusableChallengeFails)
{
    const struct {
        const char* meaning;
        std::string challenge;
    } cases[] = {
        {"31 bytes hold no server challenge", Base64Encode(std::string(31, 'x'))},
        {"empty", ""},
        {"not Base64", "!!!!"},
    };
    for (const auto& c : cases) {
        NtlmClient client("abc");
        std::string negotiate, authenticate = "untouched";
        client.CreateNegotiateMessage(negotiate, "u", "p", "d");
        EXPECT_EQ(client.CreateAuthenticateMessage(authenticate, c.challenge), 0) << c.meaning;
        EXPECT_EQ(authenticate, "untouched") << c.meaning;
    }
}

TEST(NtlmClient, WorkstationName)
{
    EXPECT_EQ(NtlmClient::WorkstationName("build-host.lan.example"), "BUILD-HOST");
    EXPECT_EQ(NtlmClient::WorkstationName("averyveryverylonghostname"), "AVERYVERYVERYLO");
}

} // namespace

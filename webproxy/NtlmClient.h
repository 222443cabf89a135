#pragma once
// The client half of an NTLM (version 1) login to an upstream HTTP proxy: the negotiate message
// and, from the proxy's challenge, the authenticate message with the LM and NT responses.
// One object serves one handshake.
#include <cstdint>
#include <string>

class NtlmClient {
public:
    // An empty computerName means this host's name, read when the negotiate message is built.
    explicit NtlmClient(std::string computerName = {});
    ~NtlmClient();
    NtlmClient(const NtlmClient&) = delete;
    NtlmClient& operator=(const NtlmClient&) = delete;

    // Keeps user, password and domain for the authenticate message; the Base64 type-1 message
    // goes to out. 1 built, 0 when the names do not fit into a message.
    int CreateNegotiateMessage(std::string& out, const std::string& user,
                               const std::string& password, const std::string& domain);
    // From the Base64 challenge (the text after "NTLM "): the Base64 type-3 message. 0 when the
    // challenge does not decode or is too short to hold a server challenge.
    int CreateAuthenticateMessage(std::string& out, const std::string& challenge);

    // 24-byte response to an 8-byte challenge from the LM (kind 0) or NT (kind 1) hash;
    // 0 (out untouched) when that hash does not exist for the password.
    static int ComputeResponse(std::uint8_t out[24], const std::string& password,
                               const std::uint8_t challenge[8], int kind);
    // 0 for a password of 15 bytes or more, which has no LM hash.
    static int LmHash(std::uint8_t out[16], const std::string& password);
    static int NtHash(std::uint8_t out[16], const std::string& password);

    // Seven key bytes spread over the upper seven bits of eight DES key bytes.
    static void MakeDesKey(const std::uint8_t in[7], std::uint8_t key[8]);
    static void DesEncryptBlock(const std::uint8_t key[8], const std::uint8_t in[8],
                                std::uint8_t out[8]);
    static void Md4(std::uint8_t out[16], const void* data, std::size_t length);

    // The workstation name as sent: the first label of the host name, upper case, at most 15
    // characters (the NetBIOS limit).
    static std::string WorkstationName(const std::string& hostName);

    enum : int { RESPONSE_LM = 0, RESPONSE_NT = 1 };

private:
    std::string m_workstation;
    std::string m_user;
    std::string m_password;
    std::string m_domain;
};

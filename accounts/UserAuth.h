#pragma once
// System accounts of the proxy host as proxy logins: passwords checked through PAM (service
// "tarvixo"), NTLM handshakes of browsers accepted through GSSAPI's NTLM mechanism, and the
// host's users and groups from NSS. One object serves one connection or one check at a time.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CGssNtlmAcceptor;

class CUserAuth {
public:
    CUserAuth();
    // Ends a server handshake that is still under way.
    virtual ~CUserAuth();
    CUserAuth(const CUserAuth&) = delete;
    CUserAuth& operator=(const CUserAuth&) = delete;

    // 1 when the password is right for the account and the account may log on now. Domain "."
    // (or empty, or this host's name) means a local user; any other domain is passed on as
    // "DOMAIN\user". With freeAfter 0 the identity stays for Impersonate until EndServerAuth.
    int CheckWindowsLogon(const std::string& domain, const std::string& user,
                          const std::string& password, int freeAfter);

    // NTLM server half. outLength goes in as the size of out and comes back as the length of
    // the token written.
    int BeginServerAuth();
    int AcceptNegotiate(const unsigned char* token, std::size_t length, unsigned char* out,
                        std::size_t& outLength);
    int AcceptAuthenticate(const unsigned char* token, std::size_t length, unsigned char* out,
                           std::size_t& outLength);
    // No thread takes on another identity here: Impersonate only makes the authenticated
    // identity readable through GetIdentityName until Revert. Callers pass id 1.
    int Impersonate(int id);
    int Revert(int id);
    // Releases everything; harmless when nothing is held. Always 1.
    int EndServerAuth();
    // The name of the impersonated identity ("DOMAIN\user" for NTLM), else empty.
    std::string GetIdentityName() const;

    // Domain "." (or empty, or this host's name): this host.
    static bool IsLocalDomain(const std::string& domain);
    // The users and groups of a domain: this host's through NSS, another domain's through
    // winbind when the host has joined it; 0 (nothing listed) when that domain cannot be read.
    static int ListUsers(std::vector<std::string>& list, const std::string& server);
    static int ListGroups(std::vector<std::string>& list, const std::string& server);
    static int ListGroupMembers(std::vector<std::string>& list, const std::string& group,
                                const std::string& server);
    // Every group of a system user ("DOMAIN\user" is looked up as given). 0 for an unknown user.
    static int GetUserGroups(const std::string& user, std::vector<std::string>& groups);
    // The account name that a domain and user name stand for.
    static std::string LogonName(const std::string& domain, const std::string& user);

    static constexpr const char* kPamService = "tarvixo";

    // 0 no handshake under way, 1 NEGOTIATE accepted and CHALLENGE produced, 2 AUTHENTICATE
    // accepted.
    int m_state = 0;

private:
    int ServerStep(const unsigned char* token, std::size_t length, unsigned char* out,
                   std::size_t& outLength, int wantedState);

    std::unique_ptr<CGssNtlmAcceptor> m_acceptor; // the server conversation
    std::string m_authenticatedName;              // after AUTHENTICATE or a kept logon
    bool m_impersonating = false;
};

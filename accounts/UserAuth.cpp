/*
 * Establishes who a client is, either by a password check through PAM or by a two-step NTLM
 * handshake, and lists system users and groups. A handshake runs BeginServerAuth, AcceptNegotiate,
 * AcceptAuthenticate. Both ways can leave a name in m_authenticatedName, which GetIdentityName
 * reveals only between Impersonate and Revert. EndServerAuth drops all of it. The listing
 * functions are static and touch none of this state.
 */
#include "accounts/UserAuth.h"

#include <cstring>

#include "core/TextConvert.h"
#include "platform/GssNtlmAcceptor.h"
#include "platform/PamLogon.h"
#include "platform/SystemAccounts.h"
#include "platform/WinbindAccounts.h"

namespace {

constexpr std::size_t kMaxNameLength = 256;

// Accepts 1 to 256 bytes without control characters. The bytes are read as unsigned so that those
// from 0x80 up, as in UTF-8 names, are not taken for values below 0x20.
bool IsPlainName(const std::string& text)
{
    if (text.empty() || text.size() > kMaxNameLength)
        return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

bool CUserAuth::IsLocalDomain(const std::string& domain)
{
    return domain.empty() || domain == "." || EqualsNoCase(domain, LocalHostName());
}

// Constructor and destructor are defined here because unique_ptr needs the complete
// CGssNtlmAcceptor, which the header only declares.
CUserAuth::CUserAuth() = default;

CUserAuth::~CUserAuth() { EndServerAuth(); }

std::string CUserAuth::LogonName(const std::string& domain, const std::string& user)
{
    return IsLocalDomain(domain) ? user : domain + "\\" + user;
}

// With a nonzero freeAfter this is a pure check that leaves any held identity as it was.
int CUserAuth::CheckWindowsLogon(const std::string& domain, const std::string& user,
                                 const std::string& password, int freeAfter)
{
    if (!freeAfter) { // a failed check must not leave an earlier identity readable
        m_authenticatedName.clear();
        m_impersonating = false;
    }
    // An empty domain is let through because it means a local user. A password with an embedded
    // NUL is refused, since a C string would end there.
    if (!IsPlainName(user) || (!domain.empty() && !IsPlainName(domain)) ||
        password.find('\0') != std::string::npos)
        return 0;
    std::string name = LogonName(domain, user);
    if (!PamCheckPassword(kPamService, name, password))
        return 0;
    if (!freeAfter)
        m_authenticatedName = name;
    return 1;
}

int CUserAuth::BeginServerAuth()
{
    // Starting again replaces an earlier conversation and forgets its identity; the state stays 0
    // until a step is accepted.
    m_state = 0;
    m_acceptor = std::make_unique<CGssNtlmAcceptor>();
    m_authenticatedName.clear();
    m_impersonating = false;
    return 1;
}

int CUserAuth::ServerStep(const unsigned char* token, std::size_t length, unsigned char* out,
                          std::size_t& outLength, int wantedState)
{
    // outLength is both capacity and result, so the capacity is saved before it is zeroed. Every
    // failing return thus reports no output and state 0.
    std::size_t room = outLength;
    outLength = 0;
    m_state = 0;
    if (!m_acceptor || !out)
        return 0;
    std::vector<unsigned char> reply;
    CGssNtlmAcceptor::StepResult result = m_acceptor->Step(token, length, reply);
    // The first step must ask for another token and the second must finish. A conversation that
    // completes on the first token, or wants more after the second, is refused.
    bool expected = wantedState == 1 ? result == CGssNtlmAcceptor::ContinueNeeded
                                     : result == CGssNtlmAcceptor::Complete;
    // A reply larger than the caller's buffer fails the step instead of being cut: 300 bytes for a
    // room of 256 copies nothing and resets the conversation.
    if (!expected || reply.size() > room) {
        m_acceptor->Reset();
        return 0;
    }
    if (!reply.empty())
        std::memcpy(out, reply.data(), reply.size());
    outLength = reply.size();
    m_state = wantedState;
    // The name is taken only here, once the handshake is complete.
    if (wantedState == 2)
        m_authenticatedName = m_acceptor->PeerName();
    return 1;
}

int CUserAuth::AcceptNegotiate(const unsigned char* token, std::size_t length, unsigned char* out,
                               std::size_t& outLength)
{
    return ServerStep(token, length, out, outLength, 1);
}

int CUserAuth::AcceptAuthenticate(const unsigned char* token, std::size_t length,
                                  unsigned char* out, std::size_t& outLength)
{
    return ServerStep(token, length, out, outLength, 2);
}

int CUserAuth::Impersonate(int id)
{
    // Needs a name from a finished handshake or from a logon checked with freeAfter 0.
    if (id != 1 || m_authenticatedName.empty())
        return 0;
    m_impersonating = true;
    return 1;
}

int CUserAuth::Revert(int id)
{
    if (id != 1 || !m_impersonating)
        return 0;
    // Only the flag is cleared; the name stays, so Impersonate can succeed again until the
    // identity is dropped.
    m_impersonating = false;
    return 1;
}

int CUserAuth::EndServerAuth()
{
    m_state = 0;
    m_acceptor.reset();
    m_authenticatedName.clear();
    m_impersonating = false;
    return 1;
}

std::string CUserAuth::GetIdentityName() const
{
    return m_impersonating ? m_authenticatedName : std::string();
}

int CUserAuth::ListUsers(std::vector<std::string>& list, const std::string& server)
{
    // Only the lookup of another domain can report failure; the local listing returns 1 even if it
    // adds no names.
    if (!IsLocalDomain(server))
        return ListWinbindUsers(server, list);
    ListSystemUsers(list);
    return 1;
}

int CUserAuth::ListGroups(std::vector<std::string>& list, const std::string& server)
{
    if (!IsLocalDomain(server))
        return ListWinbindGroups(server, list);
    ListSystemGroups(list);
    return 1;
}

int CUserAuth::ListGroupMembers(std::vector<std::string>& list, const std::string& group,
                                const std::string& /*server*/)
{
    ListSystemGroupMembers(group, list);
    return 1;
}

int CUserAuth::GetUserGroups(const std::string& user, std::vector<std::string>& groups)
{
    return GetSystemUserGroups(user, groups);
}

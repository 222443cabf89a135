// Proxy credentials (Basic, or an NTLM handshake against the host's system accounts), the
// authorisation of each request and the 407 answers.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "accounts/AccountRecord.h"
#include "accounts/NtlmAuthenticateUser.h"
#include "accounts/ServiceAccount.h"
#include "core/Clock.h"
#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestFraming.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

namespace {

// Credentials longer than these are treated as absent, never cut and used.
constexpr std::size_t kMaxBasicText = 1023;
constexpr std::size_t kMaxNtlmToken = 4096;
// Base64 writes 4 characters for each started group of 3 bytes: (4096 + 2) / 3 = 1366 groups, so
// 5464 characters.
constexpr std::size_t kMaxNtlmText = (kMaxNtlmToken + 2) / 3 * 4;

std::string StripLeadingBlanks(const std::string& text)
{
    std::size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// A record of the store that sends its logins to the system account check.
bool IsSystemAccountName(const std::string& user)
{
    std::vector<AccountRecord> accounts;
    g_ServiceAccount.m_store.GetAccounts(accounts);
    for (const AccountRecord& account : accounts) {
        if (EqualsNoCase(account.UserName.str(), user) &&
            account.Password.str() == SYSTEM_ACCOUNT_MARKER) {
            return true;
        }
    }
    return false;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, as an empty one matches at every position.
void ReplaceAll(std::string& text, std::string_view from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool UserAgentWantsBasic(const std::string& agent, const std::string& ignoreList)
{
    std::size_t start = 0;
    // With "Foo;Bar" the entries are [0,3) and [4,7); start then becomes 8, past the size of 7,
    // and the loop ends. An empty list makes one pass with an empty entry.
    while (start <= ignoreList.size()) {
        std::size_t end = ignoreList.find(';', start);
        if (end == std::string::npos) {
            end = ignoreList.size();
        }
        std::string_view entry(ignoreList.data() + start, end - start);
        // An empty entry, as in "Foo;;Bar", is skipped because an empty prefix would match every
        // agent.
        if (!entry.empty() && StartsWithNoCase(agent, entry)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

// ---- credentials ----

void CHttpConnection::TakeProxyCredentials()
{
    std::string value;
    int index = FindLine("Proxy-Authorization", value);
    if (index < 0) {
        if (m_userAuth.m_state == 1) {
            m_ntlmAbandoned = true; // challenged, and the client came back without an answer
        }
        return;
    }
    // The line goes whatever its scheme turns out to be, so that these credentials for this proxy
    // do not travel upstream with the request. Its value has already been copied out.
    m_lines.erase(m_lines.begin() + index);
    if (StartsWithNoCase(value, "basic ")) {
        TakeBasicCredentials(StripLeadingBlanks(value.substr(6)));
    } else if (g_ServiceAccount.m_store.GetNTUserAuth() == 1 && StartsWithNoCase(value, "NTLM ") &&
               m_userAuth.m_state != 2) {
        TakeNtlmToken(StripLeadingBlanks(value.substr(5)));
    }
}

// Text that is too long, not Base64 or without a colon changes no field. With NT user
// authentication off the password is only stored here and judged later, in AuthorizeRequest.
void CHttpConnection::TakeBasicCredentials(const std::string& encoded)
{
    std::string decoded;
    if (encoded.size() > kMaxBasicText || !Base64Decode(encoded, decoded)) {
        return;
    }
    std::string text = BytesToText(decoded);
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return; // earlier credentials stay in force
    }
    // The split is at the first colon, so a password may contain more of them: "user:a:b" gives
    // "user" and "a:b".
    m_user = text.substr(0, colon);
    m_password = text.substr(colon + 1);
    // A verification belongs to the login that earned it; AuthorizeRequest passes this flag on, so
    // it must not outlive a change of name.
    m_systemVerified = false;
    if (g_ServiceAccount.m_store.GetNTUserAuth() == 0) {
        return;
    }
    m_userAuth.EndServerAuth();
    // One turn for the whole login: the system logon, then a stored password of that name.
    if (TakeLoginTurn(m_user)) {
        if (m_userAuth.CheckWindowsLogon(g_ServiceAccount.m_store.GetNTDomain(), m_user, m_password,
                                         0)) {
            g_ServiceAccount.EndLogin(m_slot, m_user, true);
            ReadSystemIdentity();
            return;
        }
        // The system logon failed, but a stored password may still match. The turn stays open
        // without a verdict until AuthorizeRequest has tried that and calls CloseHeldLogin.
        m_heldLogin = {m_user, true};
    }
    // A failed system logon leaves no identity behind: no groups of an earlier one, and a system
    // account is reached only through a successful logon.
    m_groups.clear();
    m_logUser.clear();
    if (IsSystemAccountName(m_user)) {
        m_user.clear();
        m_password.clear();
    }
}

void CHttpConnection::TakeNtlmToken(const std::string& encoded)
{
    std::string token;
    // Both limits are needed: the longest text allowed, 5464 characters, can decode to 4098 bytes,
    // two more than a token may have.
    if (encoded.size() > kMaxNtlmText || !Base64Decode(encoded, token) ||
        token.size() > kMaxNtlmToken) {
        return;
    }
    // The switch below reads bytes[8], which needs at least nine bytes. Stop does not return, so a
    // shorter token never gets there.
    if (token.size() < 9) {
        Stop(STOP_EXCHANGE_END);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(token.data());
    std::vector<unsigned char> out(kMaxNtlmToken);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t outLength = out.size();
    // An NTLM message starts with an 8-byte signature followed by its type, lowest byte first: 1
    // is the negotiate message, 3 the authenticate message.
    switch (bytes[8]) {
    case 1:
        // A negotiate message always starts over, so whatever an earlier handshake left is ended
        // first. The challenge is only stored here; RefuseNtlm sends it once the request has been
        // refused.
        m_userAuth.EndServerAuth();
        m_userAuth.BeginServerAuth();
        if (m_userAuth.AcceptNegotiate(bytes, token.size(), out.data(), outLength)) {
            m_ntlmChallenge = Base64Encode(
                std::string_view(reinterpret_cast<const char*>(out.data()), outLength));
        }
        break;
    case 3: {
        if (m_userAuth.m_state == 0) {
            Stop(STOP_EXCHANGE_END); // an answer to a challenge that was never sent
        }
        // Only this last message of the handshake is a guess of the password.
        const std::string user = NtlmAuthenticateUser(bytes, token.size());
        // The turn is taken under the name inside the token, before the answer is checked. When it
        // is not granted the handshake ends and the answer goes unjudged.
        if (!TakeLoginTurn(user)) {
            m_userAuth.EndServerAuth();
            break;
        }
        const bool accepted =
            m_userAuth.AcceptAuthenticate(bytes, token.size(), out.data(), outLength) != 0;
        // Unlike a Basic login, the verdict is final here either way, so nothing is held for a
        // stored password. It must carry the same name the turn was taken under.
        g_ServiceAccount.EndLogin(m_slot, user, accepted);
        if (accepted) {
            ReadSystemIdentity();
        }
        break;
    }
    default: Stop(STOP_EXCHANGE_END);
    }
}

// True obliges the caller to close the turn, through EndLogin or a held login. False means another
// login is in the way and nothing needs closing. A locked name gets its refusal and the exchange
// ends, so that path has no return value.
bool CHttpConnection::TakeLoginTurn(const std::string& user)
{
    switch (g_ServiceAccount.BeginLogin(m_slot, user)) {
    case LoginGate::Judge: return true;
    case LoginGate::Busy: return false;
    case LoginGate::Locked: break;
    }
    g_ServiceAccount.SendLockRefusal(m_slot);
    Stop(STOP_EXCHANGE_END);
}

void CHttpConnection::CloseHeldLogin(bool authorised)
{
    if (!m_heldLogin.Open) {
        return;
    }
    // Cleared before the login is settled, so a second call cannot close the same turn twice.
    m_heldLogin.Open = false;
    // Admitted without its password being judged (an account by address): no verdict.
    if (authorised) {
        g_ServiceAccount.AbandonLogin(m_slot, m_heldLogin.User);
    } else {
        g_ServiceAccount.EndLogin(m_slot, m_heldLogin.User, false);
    }
}

// The user and groups of the system account just verified. Each identity replaces the groups
// of the one before, so that a later login is never judged by another account's groups.
void CHttpConnection::ReadSystemIdentity()
{
    // The name is read while the thread acts as the client. Revert comes before anything that can
    // end the exchange, or the thread would carry on under that account.
    m_userAuth.Impersonate(1);
    std::string name = m_userAuth.GetIdentityName();
    m_userAuth.Revert(1);
    if (name.empty()) {
        Stop(STOP_EXCHANGE_END);
    }
    std::size_t backslash = name.rfind('\\');
    std::string shortName = backslash == std::string::npos ? name : name.substr(backslash + 1);
    std::vector<std::string> groups;
    if (!CUserAuth::GetUserGroups(name, groups) && shortName != name) {
        CUserAuth::GetUserGroups(shortName, groups);
    }
    m_user = shortName;
    m_groups = std::move(groups);
    m_logUser.clear();
    m_systemVerified = true;
}

// ---- header rewriting ----

void CHttpConnection::TakeBodyLength()
{
    // Must run before AuthorizeRequest: a refusal drains the body by the two fields set here.
    RequestFraming framing;
    if (!JudgeRequestFraming(m_lines, framing)) {
        SendBadRequest();
    }
    m_bodyLength = framing.BodyLength;
    m_chunked = framing.Chunked;
}

void CHttpConnection::RewriteForwardingHeaders()
{
    // FindLine also fills m_referer, which keeps the value when the header is allowed through.
    if (FindLine("Referer", m_referer) >= 0 && m_settings->EnableReferer == 0) {
        RemoveLine("Referer");
        m_referer.clear();
    }
    if (m_settings->HTTPXFORWARD == 0) {
        return;
    }
    std::string client = m_slot->Peer.Dotted();
    std::string forwarded;
    int index = FindLine("X-Forwarded-For", forwarded);
    if (index < 0) {
        InsertBeforeEnd("X-Forwarded-For: " + client + "\r\n");
    } else {
        // The client joins the end of the list, so "A" from an earlier proxy becomes "A,B". The
        // line is rebuilt whole and needs its own line end.
        m_lines[index] = "X-Forwarded-For: " + forwarded + "," + client + "\r\n";
    }
}

// ---- authorisation ----

bool CHttpConnection::AuthorizeRequest()
{
    // The tests run in order and stop at the first success: no password needed, the user's own
    // account, then the groups. Only the user's own test is given the held login.
    const bool authorised = g_ServiceAccount.IsPasswordRequired(m_slot) == 0 ||
                            g_ServiceAccount.AuthorizeArrival(
                                m_arrival.Address, m_user.c_str(), m_password.c_str(), m_slot, 0, 0,
                                m_systemVerified ? 1 : 0, &m_heldLogin) == AUTHORIZE_OK ||
                            AuthorizeThroughGroups();
    // Has to come before the refusals, which can leave through Stop and would leave the turn open.
    CloseHeldLogin(authorised);
    if (authorised) {
        return true;
    }
    if (g_ServiceAccount.m_store.GetNTUserAuth() == 0) {
        RefuseBasic();
    }
    std::string agent;
    FindLine("User-Agent", agent);
    if (UserAgentWantsBasic(agent, m_settings->IgnoreAgentNTLM)) {
        RefuseBasic();
    }
    // Returns false only after a challenge, when the connection stays open for the client's
    // answer; the other refusals end in Stop.
    return RefuseNtlm();
}

bool CHttpConnection::AuthorizeThroughGroups()
{
    for (const std::string& group : m_groups) {
        if (g_ServiceAccount.AuthorizeArrival(m_arrival.Address, group.c_str(), m_password.c_str(),
                                              m_slot, 0, 1,
                                              m_systemVerified ? 1 : 0) == AUTHORIZE_OK) {
            m_logUser = group + "\\" + m_user;
            return true;
        }
    }
    return false;
}

void CHttpConnection::RefuseBasic()
{
    // Closing a socket with unread bytes can reset the connection and lose the answer, so the body
    // is read first.
    DrainRequestBody();
    std::string page = m_settings->AccountPage;
    char stamp[32];
    std::tm now = LocalTime(GetClock().Now());
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &now);
    ReplaceAll(page, "%IP%", m_slot->Peer.Dotted() + ":" + std::to_string(m_slot->Peer.HostPort()));
    ReplaceAll(page, "%MAC%", "");
    ReplaceAll(page, "%Time%", stamp);
    ReplaceAll(page, "%AuthResult%", "");
    // A configured page may carry its own HTTP header. Only what follows its empty line is kept,
    // since a new header is built below; without an empty line no page is left.
    if (StartsWithNoCase(page, "HTTP/")) {
        std::size_t end = page.find("\r\n\r\n");
        page = end == std::string::npos ? std::string() : page.substr(end + 4);
    }
    if (StartsWithNoCase(m_lines.front(), "CONNECT ")) {
        page.clear();
    }
    std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\nServer: Proxy\r\n"
                         "Proxy-Authenticate: Basic realm=\"" +
                         HeaderSafeRealm(m_settings->WebAuthTitleEx) +
                         "\"\r\nConnection: Close\r\nProxy-Connection: Close\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n" + page;
    m_service.SendData(m_client, answer.data(), static_cast<int>(answer.size()));
    Stop(STOP_EXCHANGE_END);
}

bool CHttpConnection::RefuseNtlm()
{
    // NTLM authenticates the connection itself, so the challenge goes out with keep-alive and its
    // answer must arrive on the same one. Otherwise both schemes are offered and the connection
    // closes.
    bool challenge = !m_ntlmAbandoned && m_userAuth.m_state == 1;
    std::string answer;
    if (challenge) {
        answer = "HTTP/1.1 407 Unauthorized\r\nServer: Proxy\r\nProxy-Authenticate: NTLM " +
                 m_ntlmChallenge +
                 "\r\nConnection: keep-alive\r\nProxy-Connection: keep-alive\r\n"
                 "Content-Length: 0\r\nContent-Encoding: gzip\r\n\r\n";
    } else {
        answer = "HTTP/1.1 407 Unauthorized\r\nServer: Proxy\r\nProxy-Authenticate: NTLM\r\n"
                 "Proxy-Authenticate: Basic realm=\"" +
                 HeaderSafeRealm(m_settings->WebAuthTitleEx) +
                 "\"\r\nConnection: Close\r\nProxy-Connection: Close\r\nContent-Length: 0\r\n"
                 "Content-Encoding: gzip\r\n\r\n";
    }
    DrainRequestBody();
    m_service.SendData(m_client, answer.data(), static_cast<int>(answer.size()));
    // The refused request's lines must not mix with those of the next one on a kept connection.
    m_lines.clear();
    if (!challenge) {
        Stop(STOP_EXCHANGE_END);
    }
    return false;
}

// Reads and drops the body of a refused request, so that a kept connection starts its next
// request at the right byte.
void CHttpConnection::DrainRequestBody()
{
    std::vector<char> buffer(4096);
    // A count of 10000 is read as 4096, 4096 and 1808 bytes. Dropped bytes are metered just as
    // forwarded ones are.
    auto dropExactly = [&](std::int64_t count) {
        while (count > 0 && m_slot->IsActive()) {
            int length = static_cast<int>(std::min<std::int64_t>(count, 4096));
            if (!m_service.RecvData(m_client, buffer.data(), length, RECV_WAITALL)) {
                Stop(STOP_CLIENT_FAILED);
            }
            g_ServiceAccount.MeterTraffic(m_slot, length, TRAFFIC_SENT);
            count -= length;
        }
    };
    if (!m_chunked) {
        dropExactly(m_bodyLength);
        return;
    }
    std::string line;
    std::uint32_t size = 0;
    // For "5", "hello", "0" and an empty line: five bytes are dropped, the line end behind them is
    // read, and size 0 ends the loop. The empty line is left for the trailer loop.
    do {
        if (ReadHttpLine(m_service, m_client, line) != LINE_READ || !ParseChunkSize(line, size)) {
            Stop(STOP_CLIENT_FAILED);
        }
        dropExactly(size);
        if (size > 0 && ReadHttpLine(m_service, m_client, line) != LINE_READ) {
            Stop(STOP_CLIENT_FAILED);
        }
    } while (size > 0 && m_slot->IsActive());
    // Allows MaxRequestHeaderLines trailer lines plus the empty one, so an endless trailer cannot
    // hold the connection.
    for (std::size_t trailer = 0; trailer <= MaxRequestHeaderLines; ++trailer) {
        if (ReadHttpLine(m_service, m_client, line) != LINE_READ) {
            Stop(STOP_CLIENT_FAILED);
        }
        if (IsEmptyLine(line)) {
            return;
        }
    }
    Stop(STOP_CLIENT_FAILED);
}

// Proxy credentials (Basic, or an NTLM handshake against the host's system accounts), the
// authorisation of each request and the 407 answers.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "accounts/AccountRecord.h"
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
    while (start <= ignoreList.size()) {
        std::size_t end = ignoreList.find(';', start);
        if (end == std::string::npos) {
            end = ignoreList.size();
        }
        std::string_view entry(ignoreList.data() + start, end - start);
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
        if (userAuth_.m_state == 1) {
            ntlmAbandoned_ = true; // challenged, and the client came back without an answer
        }
        return;
    }
    lines_.erase(lines_.begin() + index);
    if (StartsWithNoCase(value, "basic ")) {
        TakeBasicCredentials(StripLeadingBlanks(value.substr(6)));
    } else if (g_ServiceAccount.m_store.GetNTUserAuth() == 1 && StartsWithNoCase(value, "NTLM ") &&
               userAuth_.m_state != 2) {
        TakeNtlmToken(StripLeadingBlanks(value.substr(5)));
    }
}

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
    user_ = text.substr(0, colon);
    password_ = text.substr(colon + 1);
    systemVerified_ = false;
    if (g_ServiceAccount.m_store.GetNTUserAuth() == 0) {
        return;
    }
    userAuth_.EndServerAuth();
    if (userAuth_.CheckWindowsLogon(g_ServiceAccount.m_store.GetNTDomain(), user_, password_, 0)) {
        ReadSystemIdentity();
        return;
    }
    // A failed system logon leaves no identity behind: no groups of an earlier one, and a system
    // account is reached only through a successful logon.
    groups_.clear();
    logUser_.clear();
    if (IsSystemAccountName(user_)) {
        user_.clear();
        password_.clear();
    }
}

void CHttpConnection::TakeNtlmToken(const std::string& encoded)
{
    std::string token;
    if (encoded.size() > kMaxNtlmText || !Base64Decode(encoded, token) ||
        token.size() > kMaxNtlmToken) {
        return;
    }
    if (token.size() < 9) {
        Stop(STOP_EXCHANGE_END);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(token.data());
    std::vector<unsigned char> out(kMaxNtlmToken);
    std::size_t outLength = out.size();
    switch (bytes[8]) {
    case 1:
        userAuth_.EndServerAuth();
        userAuth_.BeginServerAuth();
        if (userAuth_.AcceptNegotiate(bytes, token.size(), out.data(), outLength)) {
            ntlmChallenge_ = Base64Encode(
                std::string_view(reinterpret_cast<const char*>(out.data()), outLength));
        }
        break;
    case 3:
        if (userAuth_.m_state == 0) {
            Stop(STOP_EXCHANGE_END); // an answer to a challenge that was never sent
        }
        if (userAuth_.AcceptAuthenticate(bytes, token.size(), out.data(), outLength)) {
            ReadSystemIdentity();
        }
        break;
    default: Stop(STOP_EXCHANGE_END);
    }
}

// The user and groups of the system account just verified. Each identity replaces the groups
// of the one before, so that a later login is never judged by another account's groups.
void CHttpConnection::ReadSystemIdentity()
{
    userAuth_.Impersonate(1);
    std::string name = userAuth_.GetIdentityName();
    userAuth_.Revert(1);
    if (name.empty()) {
        Stop(STOP_EXCHANGE_END);
    }
    std::size_t backslash = name.rfind('\\');
    std::string shortName = backslash == std::string::npos ? name : name.substr(backslash + 1);
    std::vector<std::string> groups;
    if (!CUserAuth::GetUserGroups(name, groups) && shortName != name) {
        CUserAuth::GetUserGroups(shortName, groups);
    }
    user_ = shortName;
    groups_ = std::move(groups);
    logUser_.clear();
    systemVerified_ = true;
}

// ---- header rewriting ----

void CHttpConnection::TakeBodyLength()
{
    RequestFraming framing;
    if (!JudgeRequestFraming(lines_, framing)) {
        SendBadRequest();
    }
    bodyLength_ = framing.BodyLength;
    chunked_ = framing.Chunked;
}

void CHttpConnection::RewriteForwardingHeaders()
{
    if (FindLine("Referer", referer_) >= 0 && settings_->EnableReferer == 0) {
        RemoveLine("Referer");
        referer_.clear();
    }
    if (settings_->HTTPXFORWARD == 0) {
        return;
    }
    std::string client = slot_->Peer.Dotted();
    std::string forwarded;
    int index = FindLine("X-Forwarded-For", forwarded);
    if (index < 0) {
        InsertBeforeEnd("X-Forwarded-For: " + client + "\r\n");
    } else {
        lines_[index] = "X-Forwarded-For: " + forwarded + "," + client + "\r\n";
    }
}

// ---- authorisation ----

bool CHttpConnection::AuthorizeRequest()
{
    if (g_ServiceAccount.IsPasswordRequired(slot_) == 0 ||
        g_ServiceAccount.AuthorizeArrival(arrival_.Address, user_.c_str(), password_.c_str(), slot_,
                                          0, 0, systemVerified_ ? 1 : 0) == AUTHORIZE_OK ||
        AuthorizeThroughGroups()) {
        return true;
    }
    if (g_ServiceAccount.m_store.GetNTUserAuth() == 0) {
        RefuseBasic();
    }
    std::string agent;
    FindLine("User-Agent", agent);
    if (UserAgentWantsBasic(agent, settings_->IgnoreAgentNTLM)) {
        RefuseBasic();
    }
    return RefuseNtlm();
}

bool CHttpConnection::AuthorizeThroughGroups()
{
    for (const std::string& group : groups_) {
        if (g_ServiceAccount.AuthorizeArrival(arrival_.Address, group.c_str(), password_.c_str(),
                                              slot_, 0, 1,
                                              systemVerified_ ? 1 : 0) == AUTHORIZE_OK) {
            logUser_ = group + "\\" + user_;
            return true;
        }
    }
    return false;
}

void CHttpConnection::RefuseBasic()
{
    DrainRequestBody();
    std::string page = settings_->AccountPage;
    char stamp[32];
    std::tm now = LocalTime(GetClock().Now());
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &now);
    ReplaceAll(page, "%IP%", slot_->Peer.Dotted() + ":" + std::to_string(slot_->Peer.HostPort()));
    ReplaceAll(page, "%MAC%", "");
    ReplaceAll(page, "%Time%", stamp);
    ReplaceAll(page, "%AuthResult%", "");
    if (StartsWithNoCase(page, "HTTP/")) {
        std::size_t end = page.find("\r\n\r\n");
        page = end == std::string::npos ? std::string() : page.substr(end + 4);
    }
    if (StartsWithNoCase(lines_.front(), "CONNECT ")) {
        page.clear();
    }
    std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\nServer: Proxy\r\n"
                         "Proxy-Authenticate: Basic realm=\"" +
                         HeaderSafeRealm(settings_->WebAuthTitleEx) +
                         "\"\r\nConnection: Close\r\nProxy-Connection: Close\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n" + page;
    service_.SendData(client_, answer.data(), static_cast<int>(answer.size()));
    Stop(STOP_EXCHANGE_END);
}

bool CHttpConnection::RefuseNtlm()
{
    bool challenge = !ntlmAbandoned_ && userAuth_.m_state == 1;
    std::string answer;
    if (challenge) {
        answer = "HTTP/1.1 407 Unauthorized\r\nServer: Proxy\r\nProxy-Authenticate: NTLM " +
                 ntlmChallenge_ +
                 "\r\nConnection: keep-alive\r\nProxy-Connection: keep-alive\r\n"
                 "Content-Length: 0\r\nContent-Encoding: gzip\r\n\r\n";
    } else {
        answer = "HTTP/1.1 407 Unauthorized\r\nServer: Proxy\r\nProxy-Authenticate: NTLM\r\n"
                 "Proxy-Authenticate: Basic realm=\"" +
                 HeaderSafeRealm(settings_->WebAuthTitleEx) +
                 "\"\r\nConnection: Close\r\nProxy-Connection: Close\r\nContent-Length: 0\r\n"
                 "Content-Encoding: gzip\r\n\r\n";
    }
    DrainRequestBody();
    service_.SendData(client_, answer.data(), static_cast<int>(answer.size()));
    lines_.clear();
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
    auto dropExactly = [&](std::int64_t count) {
        while (count > 0 && slot_->IsActive()) {
            int length = static_cast<int>(std::min<std::int64_t>(count, 4096));
            if (!service_.RecvData(client_, buffer.data(), length, RECV_WAITALL)) {
                Stop(STOP_CLIENT_FAILED);
            }
            g_ServiceAccount.MeterTraffic(slot_, length, TRAFFIC_SENT);
            count -= length;
        }
    };
    if (!chunked_) {
        dropExactly(bodyLength_);
        return;
    }
    std::string line;
    std::uint32_t size = 0;
    do {
        if (ReadHttpLine(service_, client_, line) != LINE_READ || !ParseChunkSize(line, size)) {
            Stop(STOP_CLIENT_FAILED);
        }
        dropExactly(size);
        if (size > 0 && ReadHttpLine(service_, client_, line) != LINE_READ) {
            Stop(STOP_CLIENT_FAILED);
        }
    } while (size > 0 && slot_->IsActive());
    for (std::size_t trailer = 0; trailer <= MaxRequestHeaderLines; ++trailer) {
        if (ReadHttpLine(service_, client_, line) != LINE_READ) {
            Stop(STOP_CLIENT_FAILED);
        }
        if (IsEmptyLine(line)) {
            return;
        }
    }
    Stop(STOP_CLIENT_FAILED);
}

#include "webproxy/ServiceAdmin.h"

#include <cstring>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "accounts/TranslatedText.h"
#include "core/FirstRequestDeadline.h"
#include "core/LingeringClose.h"
#include "core/MarkupEscape.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "webproxy/FormValue.h"
#include "webproxy/HttpLines.h"

CServiceAdmin g_ServiceAdmin;

namespace {

constexpr int kLineBytes = 4096;
// Base64 credentials longer than this are cut before they are decoded.
constexpr std::size_t kMaxCredentialText = 1023;
// One look at a body that has already arrived, for the logout field.
constexpr int kWaitingBodyBytes = 8197;

std::string AfterLeadingBlanks(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

// The value of "Name: value" when the line carries that header (any case), without blanks and
// line end.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value)
{
    if (!StartsWithNoCase(line, name) || line.size() <= name.size() || line[name.size()] != ':')
        return false;
    value = Trim(line.substr(name.size() + 1));
    return true;
}

} // namespace

CServiceAdmin::CServiceAdmin() = default;

CServiceAdmin::~CServiceAdmin() { Stop(); }

const char* CServiceAdmin::FarewellAnswer()
{
    return "HTTP/1.0 401 Unauthorized\r\nTarvixo-Authenticate: Basic realm=\"\"\r\n"
           "Pragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n\r\n"
           "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
           "</head><body><h2>Bye!</h2><script language=\"javascript\">window.close()</script>"
           "</body></html>";
}

int CServiceAdmin::HandleConnection(ConnectionSlot* slot)
{
    CFirstRequestDeadline firstRequest;
    AdminRequest request;
    if (!ReadRequestHeader(slot, request))
        return 0;
    CFirstRequestDeadline::Met();
    const int result = Answer(slot, request);
    // Every answer ends the connection, most of them with the body (or more) unread.
    LingerBeforeClose(*this, slot, slot->Socket);
    return result;
}

int CServiceAdmin::Answer(ConnectionSlot* slot, const AdminRequest& request)
{
    // Refused before anything else is looked at: nothing with a NUL reaches a page or a file.
    if (request.CarriesNul) {
        SendRefusal(slot, "400 Bad Request", "The request carries a NUL byte.");
        return 0;
    }
    const auto settings = g_Settings.Snapshot();
    if (!ArrivedFromLan(slot, *settings)) {
        SendRefusal(slot, "403 Forbidden",
                    FormatTranslated("The proxy server blocked the external users' connections."));
        return 0;
    }
    // Refused at once rather than waited for: the pages never read more than this.
    if (request.ContentLength > ADMIN_MAX_FORM_BYTES) {
        SendRefusal(slot, "413 Payload Too Large", "The request body is too large.");
        return 0;
    }
    AdminLogin login;
    switch (Authenticate(slot, request, *settings, login)) {
    case AdminLoginResult::Accepted: return BuildPage(slot, request, login);
    case AdminLoginResult::Locked:
        SendRefusal(slot, "403 Forbidden", FormatTranslated("No residual verification times"));
        return 0;
    case AdminLoginResult::Refused: AnswerUnauthenticated(slot, request, *settings); return 0;
    }
    return 0;
}

int CServiceAdmin::ReadRequestHeader(ConnectionSlot* slot, AdminRequest& request)
{
    std::string line;
    while (IsRunning()) {
        if (!ReadRawLine(slot->Socket, line))
            return 0;
        if (line.find('\0') != std::string::npos) {
            request.CarriesNul = true;
            return 1;
        }
        const std::string text = AnsiToText(line);
        request.LastLine = text;
        if (text == "\r\n") {
            if (request.RequestLine.empty())
                continue; // empty lines before the request line
            return 1;
        }
        if (request.RequestLine.empty())
            request.RequestLine = text;
        else
            ReadHeaderLine(text, request);
    }
    return 0;
}

int CServiceAdmin::ReadRawLine(SOCKET s, std::string& line)
{
    line.clear();
    const std::size_t room = kLineBytes - 3;
    char piece[kLineBytes];
    while (line.size() < room) {
        // A look first, so that nothing past the line end is taken from the socket.
        int length = static_cast<int>(room - line.size());
        if (!RecvData(s, piece, length, RECV_PEEK) || length <= 0)
            return 0;
        const char* end = static_cast<const char*>(std::memchr(piece, '\n', length));
        const int take = end == nullptr ? length : static_cast<int>(end - piece) + 1;
        int taken = take;
        if (!RecvData(s, piece, taken, RECV_WAITALL))
            return 0;
        line.append(piece, static_cast<std::size_t>(take));
        if (end != nullptr) {
            line.pop_back();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            line += "\r\n";
            return 1;
        }
    }
    return 1;
}

void CServiceAdmin::ReadHeaderLine(const std::string& line, AdminRequest& request)
{
    if (StartsWithNoCase(line, "authorization:")) {
        std::string credentials = AfterLeadingBlanks(std::string_view(line).substr(14));
        if (!StartsWithNoCase(credentials, "Basic "))
            return;
        credentials = AfterLeadingBlanks(std::string_view(credentials).substr(6));
        credentials = TextToAnsi(credentials).substr(0, kMaxCredentialText);
        std::string decoded;
        if (!Base64Decode(credentials, decoded))
            return;
        if (decoded.find('\0') != std::string::npos) {
            request.CarriesNul = true;
            return;
        }
        decoded = BytesToText(decoded);
        const std::size_t colon = decoded.find(':');
        if (colon == std::string::npos)
            return;
        request.UserName = decoded.substr(0, colon);
        request.Password = decoded.substr(colon + 1);
        return;
    }
    if (StartsWithNoCase(line, "Content-Length:")) {
        request.ContentLength = ReadLeadingNumber(line.substr(15));
        return;
    }
    HeaderValue(line, "Host", request.Host) || HeaderValue(line, "Origin", request.Origin) ||
        HeaderValue(line, "Referer", request.Referer);
}

bool CServiceAdmin::ArrivedFromLan(ConnectionSlot* slot, const SettingsData& settings)
{
    // The same test as every proxy service's, but in every account model: the administration
    // is no service that "permit only" opens to outside users.
    if (!settings.DisableExternalUser)
        return true;
    SocketAddressV4 local;
    return SocketGetLocalAddress(slot->Socket, local) &&
           g_ServiceAccount.IsLocalArrival(local.Address);
}

AdminLoginResult CServiceAdmin::Authenticate(ConnectionSlot* slot, const AdminRequest& request,
                                             const SettingsData& settings, AdminLogin& login)
{
    if (request.UserName.empty())
        return AdminLoginResult::Refused;
    // Without an administrator password anyone could log in as administrator; the pages
    // stay locked for everybody until one is set.
    if (settings.AdminPassword.empty())
        return AdminLoginResult::Refused;
    switch (g_ServiceAccount.BeginLogin(slot, request.UserName)) {
    case LoginGate::Judge: break;
    case LoginGate::Locked: return AdminLoginResult::Locked;
    case LoginGate::Busy: return AdminLoginResult::Refused;
    }
    login.UserName = request.UserName;
    login.Password = request.Password;
    login.Administrator = EqualsNoCase(request.UserName, ADMIN_LOGIN_NAME) &&
                          request.Password == settings.AdminPassword;
    const bool accepted = login.Administrator || g_ServiceAccount.CheckAccountPassword(
                                                     request.UserName, request.Password) == 1;
    g_ServiceAccount.EndLogin(slot, request.UserName, accepted);
    return accepted ? AdminLoginResult::Accepted : AdminLoginResult::Refused;
}

void CServiceAdmin::AnswerUnauthenticated(ConnectionSlot* slot, const AdminRequest& request,
                                          const SettingsData& settings)
{
    std::string waiting = request.LastLine;
    if (SocketWaitReadable(slot->Socket, 0) == 1) {
        std::vector<char> buffer(kWaitingBodyBytes + 1, '\0');
        int length = kWaitingBodyBytes;
        if (RecvData(slot->Socket, buffer.data(), length, RECV_NORMAL) && length > 0)
            waiting = AnsiToText(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    std::string logout;
    if (GetFormValue(waiting, "logout", logout)) {
        DropWaitingBytes(slot);
        SendText(slot->Socket, FarewellAnswer());
        return;
    }
    std::string answer = "HTTP/1.0 401 Unauthorized\r\nServer: Proxy\r\nWWW-Authenticate: Basic "
                         "realm=\"" +
                         HeaderSafeRealm(settings.WebAuthTitleEx) +
                         "\"\r\nPragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n";
    if (!settings.AdminPassword.empty()) {
        SendText(slot->Socket, TextToAnsi(answer + "\r\n").c_str());
        return;
    }
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\"><title>Web administration locked"
        "</title></head><body style=\"font-family:sans-serif;max-width:40em;margin:2em auto;"
        "padding:0 1em\"><h1>Web administration locked</h1><p>No administrator password is "
        "set, so every login is refused. Set the administrator password in the program "
        "(or [System] Password in Tarvixo.ini) and log in as &quot;admin&quot;.</p>"
        "<p lang=\"zh-CN\">未设置管理员密码，所有登录均被拒绝。请先设置管理员密码。</p>"
        "</body></html>";
    answer +=
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
        "\r\n\r\n" + page;
    SendData(slot->Socket, answer.data(), static_cast<int>(answer.size()));
}

void CServiceAdmin::SendRefusal(ConnectionSlot* slot, const char* status, const std::string& text)
{
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                             std::string(status) + "</title></head><body><h1>" + status +
                             "</h1><p>" + EscapeHtml(text) + "</p></body></html>";
    const std::string answer = "HTTP/1.0 " + std::string(status) +
                               "\r\nServer: Proxy\r\nConnection: close\r\n"
                               "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\n\r\n" + page;
    DropWaitingBytes(slot);
    SendData(slot->Socket, answer.data(), static_cast<int>(answer.size()));
}

void CServiceAdmin::DropWaitingBytes(ConnectionSlot* slot)
{
    if (SocketWaitReadable(slot->Socket, 0) != 1)
        return;
    std::vector<char> buffer(4097);
    int length = static_cast<int>(buffer.size());
    RecvData(slot->Socket, buffer.data(), length, RECV_NORMAL);
}

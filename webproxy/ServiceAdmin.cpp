#include "webproxy/ServiceAdmin.h"

#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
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
    const auto settings = g_Settings.Snapshot();
    AdminLogin login;
    if (!Authenticate(request, *settings, login)) {
        AnswerUnauthenticated(slot, request, *settings);
        return 0;
    }
    return BuildPage(slot, request, login);
}

int CServiceAdmin::ReadRequestHeader(ConnectionSlot* slot, AdminRequest& request)
{
    std::vector<char> line(kLineBytes);
    while (IsRunning()) {
        if (!ReadLine(slot->Socket, line.data(), kLineBytes))
            return 0;
        const std::string text = AnsiToText(line.data());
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

int CServiceAdmin::Authenticate(const AdminRequest& request, const SettingsData& settings,
                                AdminLogin& login)
{
    if (request.UserName.empty())
        return 0;
    // Without an administrator password anyone could log in as administrator; the pages
    // stay locked for everybody until one is set.
    if (settings.AdminPassword.empty())
        return 0;
    login.UserName = request.UserName;
    login.Password = request.Password;
    if (EqualsNoCase(request.UserName, ADMIN_LOGIN_NAME) &&
        request.Password == settings.AdminPassword) {
        login.Administrator = true;
        return 1;
    }
    login.Administrator = false;
    return g_ServiceAccount.CheckAccountPassword(request.UserName, request.Password);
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

void CServiceAdmin::DropWaitingBytes(ConnectionSlot* slot)
{
    if (SocketWaitReadable(slot->Socket, 0) != 1)
        return;
    std::vector<char> buffer(4097);
    int length = static_cast<int>(buffer.size());
    RecvData(slot->Socket, buffer.data(), length, RECV_NORMAL);
}

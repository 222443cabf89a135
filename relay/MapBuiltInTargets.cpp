/*
 * Builds and takes apart the texts behind two special port map targets, without touching sockets
 * or settings. A caller first tests the target with a predicate; an auto-config target leads to
 * BuildAutoProxyAnswer, a web script target to SplitWebScriptTarget, whose host and path then go
 * into BuildWebScriptRequest.
 */
#include "relay/MapBuiltInTargets.h"

#include "core/ProgramVersion.h"
#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "platform/NetAddress.h"

namespace {

constexpr std::string_view kWebScriptScheme = "proxy://";
constexpr std::size_t kMaxCodedLength = 1020;
// Product identification in the auto-config answer.
constexpr const char* kServerName = "Tarvixo/" TARVIXO_VERSION_TEXT;

} // namespace

bool IsAutoProxyTarget(std::string_view target) { return EqualsNoCase(target, "autoproxy"); }

bool IsWebScriptTarget(std::string_view target)
{
    return StartsWithNoCase(target, kWebScriptScheme);
}

std::string BuildAutoProxyAnswer(std::string_view pacText, std::uint32_t localAddressNet,
                                 int httpPort)
{
    std::string answer = "HTTP/1.0 200 OK\r\nServer: ";
    answer += kServerName;
    answer += "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n\r\n";
    // Without a zero byte find gives npos and the whole text is kept; a zero in first place leaves
    // it empty and selects the generated script.
    const std::string_view text = pacText.substr(0, pacText.find('\0'));
    if (!text.empty()) {
        answer += text;
        return answer;
    }
    answer += "function FindProxyForURL(url, host)\r\n{\r\nreturn \"PROXY ";
    answer += platform::FormatIPv4(localAddressNet) + ":" + std::to_string(httpPort) + "\";}";
    return answer;
}

// The target must have passed IsWebScriptTarget: the prefix is cut off unchecked, and substr
// throws on a shorter text.
bool SplitWebScriptTarget(std::string_view target, std::string& scriptHost, std::string& scriptPath)
{
    const std::string_view rest = target.substr(kWebScriptScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return false;
    scriptHost = std::string(rest.substr(0, slash));
    scriptPath = std::string(rest.substr(rest.rfind('/')));
    return true;
}

bool BuildWebScriptRequest(std::string_view method, std::string_view scriptPath,
                           std::string_view host, std::string_view url, std::string_view scriptHost,
                           std::string& request)
{
    const std::string codedHost = Base64Encode(host);
    const std::string codedUrl = Base64Encode(url);
    // The limit applies before percent coding: 765 bytes make 1020 Base64 characters and pass, 766
    // make 1024 and fail, leaving request untouched.
    if (codedHost.size() > kMaxCodedLength || codedUrl.size() > kMaxCodedLength)
        return false;
    request = std::string(method) + " " + std::string(scriptPath) +
              "?host=" + UrlEncodeAlnum(codedHost) + "&url=" + UrlEncodeAlnum(codedUrl) +
              " HTTP/1.0\r\nHost: " + std::string(scriptHost) + "\r\n\r\n";
    return true;
}

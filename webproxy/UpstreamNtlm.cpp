/*
 * Opens a tunnel through an upstream HTTP proxy that wants an NTLM login. A first CONNECT carries
 * the negotiate token, the proxy's 407 brings a challenge, and a second CONNECT carries the token
 * made from it. NTLM logs in the connection itself, so both rounds use one socket and one
 * NtlmClient, and the first answer must be consumed completely before the second is read.
 */
#include "webproxy/UpstreamNtlm.h"

#include "core/TextConvert.h"
#include "webproxy/HttpHeaderReader.h"
#include "webproxy/HttpLines.h"
#include "webproxy/NtlmClient.h"
#include "webproxy/RequestParsing.h"

namespace {

constexpr std::size_t kMaxAnswerLines = 100;

// "HTTP/1.1 407" has its blank at 8, so the digits at 9 to 11 give 407. The result is 0 when the
// version, the blank or one of three digits is missing.
int StatusOf(const std::string& line)
{
    if (!StartsWithNoCase(line, "HTTP/")) {
        return 0;
    }
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 4 > line.size()) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

int SendConnect(CServiceBasic& service, SOCKET s, const std::string& authority,
                const std::string& token)
{
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                          "\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: NTLM ";
    // The request's size is at this moment the offset where the token will start, so this must
    // stand before the token is appended.
    TraceSecret secret{request.size(), token.size()};
    request += token + "\r\n\r\n";
    return service.SendData(s, request.data(), static_cast<int>(request.size()),
                            std::span<const TraceSecret>(&secret, 1));
}

} // namespace

int ReadProxyAnswer(CServiceBasic& service, SOCKET s, ProxyAnswer& answer, bool dropBody)
{
    // UpstreamNtlmConnect passes the same object twice; without the reset, the first answer's
    // challenge and length would remain.
    answer = ProxyAnswer();
    HeaderReadOptions options;
    options.End = HeaderEnd::AfterStatusLine;
    options.MaxLines = kMaxAnswerLines;
    options.WaitFirst = true;
    CHttpHeaderReader reader(service, s, options);
    std::string line;
    std::size_t count = 0;
    while (service.IsRunning()) {
        // The status line and the closing empty line count too: a header of 100 lines passes, the
        // 101st fails.
        if (reader.ReadLine(line) != LINE_READ || ++count > kMaxAnswerLines) {
            return 0;
        }
        if (count == 1) {
            answer.Status = StatusOf(line);
            continue;
        }
        if (IsEmptyLine(line)) {
            // Answers with 1xx, 204 or 304 have no body whatever their header says, so waiting for
            // one could stall.
            if (!dropBody || answer.Status == 204 || answer.Status == 304 ||
                (answer.Status >= 100 && answer.Status < 200)) {
                return 1;
            }
            return DropHttpBody(service, s, answer.ContentLength, answer.Chunked);
        }
        std::string value;
        if (GetHeaderValue(line, "Proxy-Authenticate", value)) {
            answer.Challenge = StartsWithNoCase(value, "NTLM ") ? Trim(value.substr(5)) : value;
        } else if (GetHeaderValue(line, "Content-Length", value)) {
            answer.ContentLength = std::strtoll(value.c_str(), nullptr, 10);
        } else if (GetHeaderValue(line, "Transfer-Encoding", value)) {
            answer.Chunked = EqualsNoCase(value, "chunked");
        }
    }
    return 0;
}

int UpstreamNtlmConnect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                        const CascadingProxyInfo& proxy)
{
    std::string authority = host + ":" + std::to_string(port);
    NtlmClient client;
    std::string negotiate;
    if (!client.CreateNegotiateMessage(negotiate, proxy.UserName, proxy.Password, proxy.Domain) ||
        !SendConnect(service, s, authority, negotiate)) {
        return 0;
    }
    ProxyAnswer answer;
    // A 200 here opens the tunnel at once; its body is the tunnel's and stays unread.
    if (!ReadProxyAnswer(service, s, answer, false)) {
        return 0;
    }
    if (answer.Status == 200) {
        return 1;
    }
    // Drops the body here because the status had to be known first: after a 200 those bytes belong
    // to the tunnel.
    if (answer.Status != 407 || !DropHttpBody(service, s, answer.ContentLength, answer.Chunked)) {
        return 0;
    }
    std::string authenticate;
    if (!client.CreateAuthenticateMessage(authenticate, answer.Challenge) ||
        !SendConnect(service, s, authority, authenticate) ||
        !ReadProxyAnswer(service, s, answer, false)) {
        return 0;
    }
    // There is no third round: another 407 means that the login was not accepted.
    return answer.Status == 200 ? 1 : 0;
}

// Sending a request upstream: the NTLM login to an upstream proxy, the header and the body.
#include <algorithm>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/TextConvert.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/HttpLines.h"
#include "webproxy/NtlmClient.h"
#include "webproxy/ServiceHTTP.h"
#include "webproxy/UpstreamNtlm.h"

namespace {

constexpr std::size_t kMaxNegotiateRequest = 65536;

// The values of "Proxy-Authorization" lines, masked in the trace copy.
std::vector<TraceSecret> CredentialRanges(const std::string& text)
{
    static const std::string_view name = "\r\nProxy-Authorization: ";
    std::vector<TraceSecret> secrets;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        std::size_t start = at + name.size();
        std::size_t end = text.find("\r\n", start);
        secrets.push_back({start, (end == std::string::npos ? text.size() : end) - start});
    }
    return secrets;
}

bool IsHeadRequest(const std::string& requestLine)
{
    return StartsWithNoCase(requestLine, "HEAD ");
}

} // namespace

// An upstream proxy that wants NTLM gets a fresh handshake before every request: the header
// alone with the negotiate message, then the request with the answer to its challenge.
void CHttpConnection::AuthenticateUpstreamNtlm()
{
    if (!m_proxy.Enabled || !m_proxy.HttpDirect || !EqualsNoCase(m_proxy.AuthMethod, "NTLM")) {
        return;
    }
    NtlmClient client;
    std::string negotiate;
    if (!client.CreateNegotiateMessage(negotiate, m_proxy.UserName, m_proxy.Password,
                                       m_proxy.Domain)) {
        Stop(STOP_EXCHANGE_END);
    }
    // Without its body the request must not announce one.
    std::string text =
        JoinHeader(m_lines.front(), false, "Proxy-Authorization: NTLM " + negotiate + "\r\n");
    if (text.size() > kMaxNegotiateRequest) {
        Stop(STOP_CLIENT_FAILED);
    }
    SendToUpstream(text);
    ProxyAnswer answer;
    if (!ReadProxyAnswer(m_service, m_upstream, answer, !IsHeadRequest(m_lines.front()))) {
        Stop(STOP_EXCHANGE_END);
    }
    std::string authenticate;
    if (!client.CreateAuthenticateMessage(authenticate, answer.Challenge)) {
        Stop(STOP_EXCHANGE_END);
    }
    InsertBeforeEnd("Proxy-Authorization: NTLM " + authenticate + "\r\n");
}

void CHttpConnection::ForwardRequest()
{
    bool absolute = m_proxy.Enabled == 1 && m_proxy.HttpDirect == 1;
    SendToUpstream(JoinHeader(absolute ? m_lines.front() : m_relativeLine, true));
    m_requestForwarded = true;
    if (m_bodyLength > 0) {
        ForwardBodyByLength(m_bodyLength);
    } else if (m_chunked) {
        ForwardChunkedBody();
    }
}

void CHttpConnection::SendToUpstream(const std::string& text)
{
    std::vector<TraceSecret> secrets = CredentialRanges(text);
    if (!text.empty() &&
        !m_service.SendData(m_upstream, text.data(), static_cast<int>(text.size()), secrets)) {
        Stop(STOP_EXCHANGE_END);
    }
}

void CHttpConnection::ForwardBodyByLength(std::int64_t length)
{
    std::vector<char> buffer(4096);
    while (length > 0 && m_slot->IsActive()) {
        int piece = static_cast<int>(std::min<std::int64_t>(length, 4096));
        if (!m_service.RecvData(m_client, buffer.data(), piece, RECV_WAITALL)) {
            Stop(STOP_CLIENT_FAILED);
        }
        // A failed send shows on the response side.
        m_service.SendData(m_upstream, buffer.data(), piece);
        g_ServiceAccount.MeterTraffic(m_slot, piece, TRAFFIC_SENT);
        length -= piece;
    }
}

// Chunk by chunk with the size lines; the size lines and line ends are not metered. The trailer
// is passed on up to its empty line, so nothing of this body is taken for the next request.
void CHttpConnection::ForwardChunkedBody()
{
    std::string line;
    auto passLine = [&]() {
        if (ReadHttpLine(m_service, m_client, line) != LINE_READ) {
            Stop(STOP_CLIENT_FAILED);
        }
        m_service.SendData(m_upstream, line.data(), static_cast<int>(line.size()));
    };
    while (m_slot->IsActive()) {
        passLine();
        std::uint32_t size = 0;
        if (!ParseChunkSize(line, size)) {
            Stop(STOP_CLIENT_FAILED);
        }
        if (size == 0) {
            break;
        }
        ForwardBodyByLength(size);
        passLine();
    }
    for (std::size_t trailer = 0; m_slot->IsActive(); ++trailer) {
        if (trailer > MaxRequestHeaderLines) {
            Stop(STOP_CLIENT_FAILED);
        }
        passLine();
        if (IsEmptyLine(line)) {
            return;
        }
    }
}

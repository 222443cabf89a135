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
    if (!proxy_.Enabled || !proxy_.HttpDirect || !EqualsNoCase(proxy_.AuthMethod, "NTLM")) {
        return;
    }
    NtlmClient client;
    std::string negotiate;
    if (!client.CreateNegotiateMessage(negotiate, proxy_.UserName, proxy_.Password,
                                       proxy_.Domain)) {
        Stop(STOP_EXCHANGE_END);
    }
    // Without its body the request must not announce one.
    std::string text =
        JoinHeader(lines_.front(), false, "Proxy-Authorization: NTLM " + negotiate + "\r\n");
    if (text.size() > kMaxNegotiateRequest) {
        Stop(STOP_CLIENT_FAILED);
    }
    SendToUpstream(text);
    ProxyAnswer answer;
    if (!ReadProxyAnswer(service_, upstream_, answer, !IsHeadRequest(lines_.front()))) {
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
    bool absolute = proxy_.Enabled == 1 && proxy_.HttpDirect == 1;
    SendToUpstream(JoinHeader(absolute ? lines_.front() : relativeLine_, true));
    requestForwarded_ = true;
    if (bodyLength_ > 0) {
        ForwardBodyByLength(bodyLength_);
    } else if (chunked_) {
        ForwardChunkedBody();
    }
}

void CHttpConnection::SendToUpstream(const std::string& text)
{
    std::vector<TraceSecret> secrets = CredentialRanges(text);
    if (!text.empty() &&
        !service_.SendData(upstream_, text.data(), static_cast<int>(text.size()), secrets)) {
        Stop(STOP_EXCHANGE_END);
    }
}

void CHttpConnection::ForwardBodyByLength(std::int64_t length)
{
    std::vector<char> buffer(4096);
    while (length > 0 && slot_->IsActive()) {
        int piece = static_cast<int>(std::min<std::int64_t>(length, 4096));
        if (!service_.RecvData(client_, buffer.data(), piece, RECV_WAITALL)) {
            Stop(STOP_CLIENT_FAILED);
        }
        // A failed send shows on the response side.
        service_.SendData(upstream_, buffer.data(), piece);
        g_ServiceAccount.MeterTraffic(slot_, piece, TRAFFIC_SENT);
        length -= piece;
    }
}

// Chunk by chunk with the size lines; the size lines and line ends are not metered. The trailer
// is passed on up to its empty line, so nothing of this body is taken for the next request.
void CHttpConnection::ForwardChunkedBody()
{
    std::string line;
    auto passLine = [&]() {
        if (ReadHttpLine(service_, client_, line) != LINE_READ) {
            Stop(STOP_CLIENT_FAILED);
        }
        service_.SendData(upstream_, line.data(), static_cast<int>(line.size()));
    };
    while (slot_->IsActive()) {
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
    for (std::size_t trailer = 0; slot_->IsActive(); ++trailer) {
        if (trailer > MaxRequestHeaderLines) {
            Stop(STOP_CLIENT_FAILED);
        }
        passLine();
        if (IsEmptyLine(line)) {
            return;
        }
    }
}

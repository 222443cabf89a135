// The upstream's answer to the client: the header in one piece, then the body block by block
// while the client is watched for its next request; and CONNECT tunnels.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/RelayLoop.h"
#include "core/TextConvert.h"
#include "webproxy/GatewayError.h"
#include "webproxy/GzipCoding.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/HttpLines.h"
#include "webproxy/PageTitle.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

namespace {

// A header held back to go out with the first body block fits well into the relay block.
constexpr std::size_t kHeldHeaderMax = 16 * 1024;

// The status code of a status line; 0 when it has none.
int ResponseStatus(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4) {
        return 0;
    }
    int status = 0;
    for (char c : line.substr(blank + 1, 3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

bool ParseLength(const std::string& value, std::int64_t& length)
{
    length = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || length > (INT64_MAX - 9) / 10) {
            return false;
        }
        length = length * 10 + (c - '0');
    }
    return !value.empty();
}

} // namespace

// Bytes of body that end this answer: none after a HEAD request or for 204 and 304, else its
// Content-Length; -1 when only the upstream's close ends it (or an interim 1xx answer).
std::int64_t CHttpConnection::ResponseBodyLength(int status, std::int64_t contentLength) const
{
    if (status < 200) {
        return -1;
    }
    if (StartsWithNoCase(m_lines.front(), "HEAD ") || status == 204 || status == 304) {
        return 0;
    }
    return contentLength;
}

// The header goes to the client in one piece once its empty line is there; when the upstream
// fails before that, what came so far is passed on before the exchange ends.
void CHttpConnection::RelayResponseHeader()
{
    if (!m_relayBlock)
        m_relayBlock = std::make_unique_for_overwrite<char[]>(RelayBlockBytes + 1);
    HeaderReadOptions options;
    options.WaitFirst = true; // the request has only just gone out
    options.Window = m_relayBlock.get();
    options.WindowSize = RelayBlockBytes;
    options.DeferTake = true; // the body's first bytes come off the socket with the header
    CHttpHeaderReader reader(m_service, m_upstream, options);
    std::string header;
    bool passedSome = false;
    auto passHeader = [&] {
        SendResponseHeader(header.data(), static_cast<int>(header.size()));
        passedSome = passedSome || !header.empty();
    };
    std::string line;
    bool statusLine = true;
    bool framed = true;
    std::int64_t contentLength = -1;
    int status = 0;
    while (m_slot->IsActive()) {
        if (reader.ReadLine(line) != LINE_READ) {
            passHeader();
            Stop(STOP_EXCHANGE_END);
        }
        m_responseBytes += static_cast<std::int64_t>(line.size());
        if (HasBareCr(line)) {
            RefuseMalformedAnswer(passedSome);
        }
        std::string value;
        if (std::exchange(statusLine, false)) {
            status = ResponseStatus(line);
        } else if (GetHeaderValue(line, "Content-Length", value)) {
            framed = framed && contentLength < 0 && ParseLength(value, contentLength);
        } else if (GetHeaderValue(line, "content-type", value)) {
            m_html = StartsWithNoCase(value, "text/html");
        } else if (GetHeaderValue(line, "content-encoding", value)) {
            m_gzip = StartsWithNoCase(value, "gzip");
        } else if (GetHeaderValue(line, "Transfer-Encoding", value)) {
            m_responseChunked = EqualsNoCase(value, "chunked");
            framed = false; // the coding, not a length, ends this body
        }
        header += line;
        if (IsEmptyLine(line)) {
            m_bodyLeft = ResponseBodyLength(status, framed ? contentLength : -1);
            // The body has begun to arrive: the header goes out with its first block. A page
            // that the content filter sees waits for that block in any case: a refusal must
            // be the whole answer, never a page inside this answer's body.
            const bool hold =
                (m_html || reader.BytesFollowHeader()) && header.size() <= kHeldHeaderMax;
            // Body bytes of a known length that arrived with the header are read with it.
            const std::size_t behind =
                hold && m_bodyLeft > 0
                    ? static_cast<std::size_t>(std::min<std::int64_t>(
                          m_bodyLeft, static_cast<std::int64_t>(RelayBlockBytes - header.size())))
                    : 0;
            const long body = reader.TakeHeader(behind);
            if (body < 0) {
                Stop(STOP_EXCHANGE_END);
            }
            if (hold) {
                char* block = m_relayBlock.get();
                std::memmove(block + header.size(), block + reader.HeaderBytes(),
                             static_cast<std::size_t>(body));
                std::memcpy(block, header.data(), header.size());
                m_heldHeaderBytes = static_cast<int>(header.size());
                if (body > 0) {
                    RelayBodyTakenWithHeader(static_cast<int>(body));
                }
                return;
            }
            break;
        }
        if (header.size() >= MaxHeaderBlockBytes) {
            // An endless header is passed on as it comes rather than held.
            passHeader();
            header.clear();
        }
    }
    passHeader();
}

// As the relay sends its first block; the relay then goes on with the rest of the body. A
// connection cut or a service stopped meanwhile leaves the header held for the relay to end
// with, as if the body had not been read.
void CHttpConnection::RelayBodyTakenWithHeader(int length)
{
    if (!m_slot->IsActive() || !m_service.IsRunning()) {
        return;
    }
    char* block = m_relayBlock.get();
    const int header = std::exchange(m_heldHeaderBytes, 0);
    block[static_cast<std::size_t>(header + length)] = 0;
    RelayUpstreamBlock(block + header, length, header);
    if (m_bodyLeft > 0) {
        m_bodyLeft -= length;
    }
}

// An answer whose header the client could read otherwise than this proxy does ends here: with
// a 502 answer while none of it has gone, else cut short.
void CHttpConnection::RefuseMalformedAnswer(bool begun)
{
    CloseUpstream();
    if (begun) {
        Stop(STOP_ANSWER_CUT);
    }
    GatewayError error;
    error.StatusText = "Bad Gateway";
    error.Reason = "The server's answer was malformed (a CR alone inside its header).";
    const std::string answer = BuildGatewayErrorAnswer(error);
    m_service.SendData(m_client, answer.data(), static_cast<int>(answer.size()));
    g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), error.Status, 0, "HTTP", error.Reason,
                                    m_logUser);
    Stop(STOP_EXCHANGE_END);
}

// The exchange ends when the upstream closes, when the client sends its next request (true),
// at the idle timeout, or on a content-filter block.
bool CHttpConnection::RelayResponseBody()
{
    // One block per connection, not per exchange, and not zero-filled: only what a read
    // writes into it is ever used.
    if (!m_relayBlock)
        m_relayBlock = std::make_unique_for_overwrite<char[]>(RelayBlockBytes + 1);
    char* block = m_relayBlock.get();
    // Header bytes at the start of block that go out with the first body block, whose bytes
    // had arrived already.
    int held = std::exchange(m_heldHeaderBytes, 0);
    CRelayLoop loop(m_service, m_slot, {m_upstream});
    // A request sent before this answer is whole waits: the rest of the answer must not be read
    // as the next one's. Until then the client's socket is watched only for its end (a cut
    // shuts it down), never for the request it may have sent ahead.
    auto watchClient = [&] {
        loop.Watch(1, m_client, m_bodyLeft > 0 ? RelayWatch::PeerEnd : RelayWatch::Bytes);
    };
    watchClient();
    const RelayLoopEnd end = loop.Run(
        [&] {
            if (m_bodyLeft > 0 && loop.PeerEnded(1)) {
                LogExchange(); // the client hung up or closed its sending side
                Stop(STOP_CLIENT_GONE);
            }
            const bool upstreamReady = held > 0 || loop.Readable(0);
            if (upstreamReady && m_bodyLeft == 0) {
                SendResponseHeader(block, std::exchange(held, 0));
                EndUpstreamAfterAnswer();
                return false; // the client's next request is read afresh
            }
            if (upstreamReady) {
                RelayBodyBlock(block, std::exchange(held, 0));
            }
            if (loop.Readable(1) && TakeNextRequestLines()) {
                return false;
            }
            watchClient();
            return true;
        },
        held > 0 ? RelayStart::Serve : RelayStart::Wait);
    if (end == RelayLoopEnd::Served) {
        return true;
    }
    // Whatever ended the wait (a stop, a cut or the idle timeout while the client kept the
    // connection after its answer), the exchange took place as far as it went: it has its line.
    LogExchange();
    if (end == RelayLoopEnd::WaitFailed) {
        Stop(STOP_CLIENT_GONE);
    }
    SendResponseHeader(block, held);
    if (end != RelayLoopEnd::Cut) {
        Stop(STOP_EXCHANGE_END); // the idle timeout or the service's stop
    }
    return false;
}

// Reads one block of the body behind the held header bytes at the start of block and passes
// both on.
void CHttpConnection::RelayBodyBlock(char* block, int held)
{
    int length = RelayBlockBytes - held;
    if (m_bodyLeft > 0 && m_bodyLeft < length) {
        length = static_cast<int>(m_bodyLeft);
    }
    if (!m_service.RecvData(m_upstream, block + held, length, RECV_NORMAL)) {
        SendResponseHeader(block, held);
        LogExchange();
        Stop(STOP_EXCHANGE_END);
    }
    block[static_cast<std::size_t>(held + length)] = 0;
    RelayUpstreamBlock(block + held, length, held);
    if (m_bodyLeft > 0) {
        m_bodyLeft -= length;
    }
}

// The upstream spoke after its whole answer: a close ends the exchange as before, but bytes
// belong to no request the client made, so they are dropped with that upstream connection
// rather than handed to the client as the start of its next answer.
void CHttpConnection::EndUpstreamAfterAnswer()
{
    char probe[1];
    int length = 1;
    const bool extra = m_service.RecvData(m_upstream, probe, length, RECV_PEEK) && length > 0;
    LogExchange();
    if (!extra) {
        Stop(STOP_EXCHANGE_END);
    }
    CloseUpstream();
}

// The client spoke during the relay: empty lines go on to the upstream, the start of its next
// request ends the exchange (true) with the lines taken so far kept for the request loop.
bool CHttpConnection::TakeNextRequestLines()
{
    CHttpHeaderReader reader(m_service, m_client, RequestReadOptions(0, 0));
    std::string line;
    do {
        if (reader.ReadLine(line) != LINE_READ) {
            // The client left during the answer: the exchange took place as far as it went.
            LogExchange();
            Stop(STOP_CLIENT_GONE);
        }
        if (!IsEmptyLine(line)) {
            LogExchange();
            m_nextRequestLines.push_back(std::move(line));
            while (reader.HasTakenLines() && reader.ReadLine(line) == LINE_READ) {
                m_nextRequestLines.push_back(std::move(line));
            }
            return true;
        }
        m_service.SendData(m_upstream, line.data(), static_cast<int>(line.size()));
    } while (reader.HasTakenLines());
    return false;
}

void CHttpConnection::LogExchange()
{
    g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 200, m_responseBytes, "HTTP", m_title,
                                    m_logUser);
}

void CHttpConnection::SendResponseHeader(const char* header, int length)
{
    if (!m_service.DeliverBlock(m_slot, m_client, header, length, ClientGoneWhen::DoneSending)) {
        Stop(STOP_CLIENT_GONE);
    }
}

// heldHeader: bytes of the response header just before block, sent along with it (never held
// for a page the content filter sees).
void CHttpConnection::RelayUpstreamBlock(const char* block, int length, int heldHeader)
{
    if (m_html) {
        std::string_view received(block, static_cast<std::size_t>(length));
        std::string inflated;
        if (m_gzip) {
            inflated = GzipInflate(received, m_responseChunked);
            received = inflated;
        }
        if (m_settings->SaveWebTitleEx != 0 && m_title.empty()) {
            ExtractPageTitle(received, m_title);
        }
        std::string logText;
        // Held with the first block, the header has not gone: the refusal is the whole answer.
        // Later the answer has begun, and a refusal can only cut it short.
        const ContentRefusal refusal =
            heldHeader > 0 ? ContentRefusal::WholeAnswer : ContentRefusal::AnswerBegun;
        if (g_ServiceAccount.FilterContent(m_slot, BytesToText(received), logText, refusal)) {
            g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 403, 0, "HTTP", logText,
                                            m_logUser);
            Stop(refusal == ContentRefusal::WholeAnswer ? STOP_EXCHANGE_END : STOP_ANSWER_CUT);
        }
    }
    // A client that has gone (or went while its account's bandwidth limit held the answer
    // back) ends the exchange: nothing more is read from the upstream, nor charged.
    if (!m_service.DeliverBlock(m_slot, m_client, block - heldHeader, heldHeader + length,
                                ClientGoneWhen::DoneSending)) {
        LogExchange();
        Stop(STOP_CLIENT_GONE);
    }
    m_responseBytes += length;
}

// The tunnel answers as soon as it stands; bytes the client sent early wait in the socket and
// are the tunnel's first bytes.
void CHttpConnection::OpenTunnel()
{
    static const char answer[] =
        "HTTP/1.1 200 Connection established\r\nProxy-agent: Tarvixo\r\n\r\n";
    m_service.SendData(m_client, answer, static_cast<int>(sizeof(answer) - 1));
    // Keep-alive probes come from the relay once the tunnel falls quiet.
    SocketSetNoDelay(m_upstream);
    g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 200, 0, "HTTPS",
                                    "outgoing via " + m_arrival.Dotted(), m_logUser);
    m_requestForwarded = true;
    m_tunnelEnded = m_service.RelayData(m_slot, m_upstream, m_client,
                                        RelaySockets::StreamsProbedWhenQuiet) == RELAY_ENDED;
}

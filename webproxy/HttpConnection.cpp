#include "webproxy/HttpConnection.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/LingeringClose.h"
#include "core/TextConvert.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

CHttpConnection::CHttpConnection(CServiceHTTP& service, ConnectionSlot* slot)
    : m_service(service), m_slot(slot), m_client(slot->Socket), m_settings(g_Settings.Snapshot())
{
}

CHttpConnection::~CHttpConnection() { CloseUpstream(); }

int CHttpConnection::Serve()
{
    SocketGetLocalAddress(m_client, m_arrival);
    if (g_ServiceAccount.AuthorizeArrival(m_arrival.Address, nullptr, nullptr, m_slot, 0, 0) ==
        AUTHORIZE_DENIED) {
        // Refused before the request was read: it stays unread behind the refusal.
        LingerBeforeClose(m_service, m_slot, m_client);
        return 0;
    }
    CFirstRequestDeadline firstRequest;
    try {
        while (ReadRequestHeader()) {
            if (!ServeRequest()) {
                CleanUp(STOP_EXCHANGE_END);
                break;
            }
        }
    } catch (const HttpStop& stop) {
        CleanUp(stop.Code);
    } catch (const std::exception&) {
        // Out of memory and the like end this connection only.
        CloseUpstream();
    }
    EndConnection();
    return 1;
}

void CHttpConnection::Stop(int code) { throw HttpStop{code}; }

// ---- request header ----

bool CHttpConnection::ReadRequestHeader()
{
    m_lines.clear();
    std::size_t blockBytes = 0;
    std::vector<std::string> taken = std::move(m_nextRequestLines);
    m_nextRequestLines.clear();
    for (std::string& line : taken) {
        if (!m_slot->IsActive()) {
            return false;
        }
        if (AddRequestLine(line, blockBytes)) {
            StartRequest();
            return true;
        }
    }
    if (m_servedRequest && !m_relayBlock && !m_headerWindow) {
        m_headerWindow = std::make_unique_for_overwrite<char[]>(CHttpHeaderReader::WindowBytes);
    }
    m_servedRequest = true;
    CHttpHeaderReader reader(m_service, m_client, RequestReadOptions(m_lines.size(), blockBytes));
    std::string line;
    while (m_slot->IsActive()) {
        if (reader.ReadLine(line) != LINE_READ) {
            Stop(STOP_CLIENT_FAILED);
        }
        if (AddRequestLine(line, blockBytes)) {
            StartRequest();
            return true;
        }
    }
    return false;
}

bool CHttpConnection::AddRequestLine(std::string& line, std::size_t& blockBytes)
{
    if (IsEmptyLine(line)) {
        if (m_lines.empty()) {
            return false; // blank lines before a request are ignored
        }
        m_lines.push_back("\r\n");
        return true;
    }
    blockBytes += line.size();
    m_lines.push_back(std::move(line));
    if (m_lines.size() > MaxRequestHeaderLines || blockBytes > MaxHeaderBlockBytes) {
        Stop(STOP_CLIENT_FAILED);
    }
    return false;
}

HeaderReadOptions CHttpConnection::RequestReadOptions(std::size_t lines,
                                                      std::size_t blockBytes) const
{
    HeaderReadOptions options;
    options.End = lines == 0 ? HeaderEnd::AfterLeadingBlanks : HeaderEnd::FirstEmptyLine;
    // Never more than the lines and bytes read before the limits refuse the header.
    options.MaxLines = MaxRequestHeaderLines + 1 - std::min(lines, MaxRequestHeaderLines);
    options.MaxBytes = MaxHeaderBlockBytes - std::min(blockBytes, MaxHeaderBlockBytes);
    if (m_relayBlock) {
        options.Window = m_relayBlock.get();
        options.WindowSize = RelayBlockBytes;
    } else if (m_headerWindow) {
        options.Window = m_headerWindow.get();
        options.WindowSize = CHttpHeaderReader::WindowBytes;
    }
    return options;
}

void CHttpConnection::StartRequest()
{
    CFirstRequestDeadline::Met();
    m_settings = g_Settings.Snapshot();
    m_bodyLength = 0;
    m_chunked = false;
    m_kind = URL_OTHER;
    m_host.clear();
    m_port = 80;
    m_relativeLine.clear();
    m_referer.clear();
    m_ntlmAbandoned = false;
    m_proxy = CascadingProxyInfo();
    m_requestForwarded = false;
    m_html = m_gzip = m_responseChunked = false;
    m_responseBytes = 0;
    m_bodyLeft = -1;
    m_heldHeaderBytes = 0;
    m_title.clear();
}

// The steps of one request, in their order. Returns when the next request of the connection is
// to be read; every other end is a stop code.
bool CHttpConnection::ServeRequest()
{
    RemoveLine("Proxy-Connection");
    TakeProxyCredentials();
    TakeBodyLength();
    RewriteForwardingHeaders();
    if (!AuthorizeRequest()) {
        return true; // an NTLM challenge went out
    }
    std::size_t headerBytes = 0;
    for (const std::string& line : m_lines) {
        headerBytes += Utf16Length(line);
    }
    g_ServiceAccount.MeterTraffic(m_slot, static_cast<int>(headerBytes), TRAFFIC_SENT);

    ParseTarget();
    ChooseUpstream();
    CheckKindAndSwitches();
    ApplyFilters();
    if (m_kind == URL_RTSP) {
        RelayRtspSession();
    }
    if (UseWebCache()) {
        return true; // answered from the store; the connection stays
    }
    PrepareUpstreamRecord();
    ConnectUpstream();
    if (m_kind == URL_CONNECT) {
        // Every tunnel ends here: returning spares each one the cost of unwinding the stack.
        OpenTunnel();
        return false;
    }
    AuthenticateUpstreamNtlm();
    ForwardRequest();
    RelayResponseHeader();
    // Returns with the next request line stored, or with the slot cut (the loop then ends).
    RelayResponseBody();
    return true;
}

// ---- header lines ----

int CHttpConnection::FindLine(const char* name, std::string& value) const
{
    return FindHeader(m_lines, name, value);
}

void CHttpConnection::RemoveLine(const char* name)
{
    std::string value;
    int index = FindLine(name, value);
    if (index >= 0) {
        m_lines.erase(m_lines.begin() + index);
    }
}

void CHttpConnection::InsertBeforeEnd(std::string line)
{
    m_lines.insert(m_lines.end() - 1, std::move(line));
}

std::string CHttpConnection::JoinHeader(const std::string& requestLine, bool withBodyHeaders,
                                        const std::string& extraLine) const
{
    std::string text = requestLine;
    std::string value;
    for (std::size_t i = 1; i + 1 < m_lines.size(); ++i) {
        if (!withBodyHeaders && (GetHeaderValue(m_lines[i], "Content-Length", value) ||
                                 GetHeaderValue(m_lines[i], "Transfer-Encoding", value))) {
            continue;
        }
        text += m_lines[i];
    }
    return text + extraLine + "\r\n";
}

// ---- stop codes ----

void CHttpConnection::CleanUp(int stopCode)
{
    switch (stopCode) {
    case STOP_EXCHANGE_END:
        if (m_tunnelEnded) {
            break;
        }
        SocketShutdown(m_client, ShutdownHow::Send);
        DrainClient(m_requestForwarded);
        if (m_upstream != INVALID_SOCKET) {
            SocketShutdown(m_upstream, ShutdownHow::Send);
        }
        break;
    case STOP_CLIENT_FAILED:
        if (m_upstream != INVALID_SOCKET) {
            SocketShutdown(m_upstream, ShutdownHow::Send);
            DrainUpstreamToClient();
        }
        SocketShutdown(m_client, ShutdownHow::Send);
        break;
    case STOP_CLIENT_GONE:
        break; // nobody takes the rest: the upstream closes at once, nothing is drained
    case STOP_ANSWER_CUT:
        // An orderly end would let the client take the part for the whole answer.
        SocketSetResetOnClose(m_client);
        break;
    default:
        SocketShutdown(m_client, ShutdownHow::Send);
        DrainClient(false);
        if (m_upstream != INVALID_SOCKET) {
            SocketShutdown(m_upstream, ShutdownHow::Send);
        }
        break;
    }
    CloseUpstream();
}

// Reads the client until it stays silent for a second.
void CHttpConnection::DrainClient(bool forwardToUpstream)
{
    m_service.DrainQuietly(m_slot, m_client, forwardToUpstream ? m_upstream : INVALID_SOCKET, -1);
}

void CHttpConnection::DrainUpstreamToClient()
{
    m_service.DrainQuietly(m_slot, m_upstream, m_client, -1);
}

void CHttpConnection::EndConnection()
{
    // A login that never reached its verdict (the request failed before it was decided).
    if (m_heldLogin.Open) {
        g_ServiceAccount.AbandonLogin(m_slot, m_heldLogin.User);
    }
    CloseUpstream();
    m_userAuth.EndServerAuth();
    g_ServiceAccount.RemoveOnlineUser(m_slot);
}

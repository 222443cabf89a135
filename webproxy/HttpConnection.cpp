#include "webproxy/HttpConnection.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/TextConvert.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

CHttpConnection::CHttpConnection(CServiceHTTP& service, ConnectionSlot* slot)
    : service_(service), slot_(slot), client_(slot->Socket), settings_(g_Settings.Snapshot())
{
}

CHttpConnection::~CHttpConnection() { CloseUpstream(); }

int CHttpConnection::Serve()
{
    SocketGetLocalAddress(client_, arrival_);
    if (g_ServiceAccount.AuthorizeArrival(arrival_.Address, nullptr, nullptr, slot_, 0, 0) ==
        AUTHORIZE_DENIED) {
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
    lines_.clear();
    std::size_t blockBytes = 0;
    std::vector<std::string> taken = std::move(nextRequestLines_);
    nextRequestLines_.clear();
    for (std::string& line : taken) {
        if (!slot_->IsActive()) {
            return false;
        }
        if (AddRequestLine(line, blockBytes)) {
            StartRequest();
            return true;
        }
    }
    CHttpHeaderReader reader(service_, client_, RequestReadOptions(lines_.size(), blockBytes));
    std::string line;
    while (slot_->IsActive()) {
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
        if (lines_.empty()) {
            return false; // blank lines before a request are ignored
        }
        lines_.push_back("\r\n");
        return true;
    }
    blockBytes += line.size();
    lines_.push_back(std::move(line));
    if (lines_.size() > MaxRequestHeaderLines || blockBytes > MaxHeaderBlockBytes) {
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
    if (relayBlock_) {
        options.Window = relayBlock_.get();
        options.WindowSize = RelayBlockBytes;
    }
    return options;
}

void CHttpConnection::StartRequest()
{
    CFirstRequestDeadline::Met();
    settings_ = g_Settings.Snapshot();
    bodyLength_ = 0;
    chunked_ = false;
    kind_ = URL_OTHER;
    host_.clear();
    port_ = 80;
    relativeLine_.clear();
    referer_.clear();
    ntlmAbandoned_ = false;
    proxy_ = CascadingProxyInfo();
    requestForwarded_ = false;
    html_ = gzip_ = responseChunked_ = false;
    responseBytes_ = 0;
    bodyLeft_ = -1;
    heldHeaderBytes_ = 0;
    title_.clear();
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
    for (const std::string& line : lines_) {
        headerBytes += Utf16Length(line);
    }
    g_ServiceAccount.MeterTraffic(slot_, static_cast<int>(headerBytes), TRAFFIC_SENT);

    ParseTarget();
    ChooseUpstream();
    CheckKindAndSwitches();
    ApplyFilters();
    if (kind_ == URL_RTSP) {
        RelayRtspSession();
    }
    if (UseWebCache()) {
        return true; // answered from the store; the connection stays
    }
    PrepareUpstreamRecord();
    ConnectUpstream();
    if (kind_ == URL_CONNECT) {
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
    return FindHeader(lines_, name, value);
}

void CHttpConnection::RemoveLine(const char* name)
{
    std::string value;
    int index = FindLine(name, value);
    if (index >= 0) {
        lines_.erase(lines_.begin() + index);
    }
}

void CHttpConnection::InsertBeforeEnd(std::string line)
{
    lines_.insert(lines_.end() - 1, std::move(line));
}

std::string CHttpConnection::JoinHeader(const std::string& requestLine, bool withBodyHeaders,
                                        const std::string& extraLine) const
{
    std::string text = requestLine;
    std::string value;
    for (std::size_t i = 1; i + 1 < lines_.size(); ++i) {
        if (!withBodyHeaders && (GetHeaderValue(lines_[i], "Content-Length", value) ||
                                 GetHeaderValue(lines_[i], "Transfer-Encoding", value))) {
            continue;
        }
        text += lines_[i];
    }
    return text + extraLine + "\r\n";
}

// ---- stop codes ----

void CHttpConnection::CleanUp(int stopCode)
{
    switch (stopCode) {
    case STOP_EXCHANGE_END:
        if (tunnelEnded_) {
            break;
        }
        SocketShutdown(client_, ShutdownHow::Send);
        DrainClient(requestForwarded_);
        if (upstream_ != INVALID_SOCKET) {
            SocketShutdown(upstream_, ShutdownHow::Send);
        }
        break;
    case STOP_CLIENT_FAILED:
        if (upstream_ != INVALID_SOCKET) {
            SocketShutdown(upstream_, ShutdownHow::Send);
            DrainUpstreamToClient();
        }
        SocketShutdown(client_, ShutdownHow::Send);
        break;
    default:
        SocketShutdown(client_, ShutdownHow::Send);
        DrainClient(false);
        if (upstream_ != INVALID_SOCKET) {
            SocketShutdown(upstream_, ShutdownHow::Send);
        }
        break;
    }
    CloseUpstream();
}

// Reads the client until it stays silent for a second.
void CHttpConnection::DrainClient(bool forwardToUpstream)
{
    service_.DrainQuietly(slot_, client_, forwardToUpstream ? upstream_ : INVALID_SOCKET, -1);
}

void CHttpConnection::DrainUpstreamToClient()
{
    service_.DrainQuietly(slot_, upstream_, client_, -1);
}

void CHttpConnection::EndConnection()
{
    CloseUpstream();
    userAuth_.EndServerAuth();
    g_ServiceAccount.RemoveOnlineUser(slot_);
}

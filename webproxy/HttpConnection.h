#pragma once
// One client connection of the HTTP proxy, from the first request to the last: request header,
// proxy credentials and authorisation, routing and filters, the upstream connection, then
// forwarding and response relay, or a CONNECT tunnel. The upstream connection outlives a request
// so that requests for the same host and port share it.
//
// Files: HttpConnection.cpp (request loop, header, stop codes), HttpConnectionAuth.cpp (proxy
// credentials, authorisation, 407 answers), HttpConnectionRoute.cpp (upstream choice, service
// switches, filters, connecting), HttpConnectionForward.cpp (request forwarding, upstream NTLM),
// HttpConnectionRelay.cpp (response relay, tunnel), HttpConnectionFetch.cpp (ftp, gopher and mms
// URLs fetched by the proxy itself), HttpConnectionRtsp.cpp (rtsp URLs).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accounts/HeldLogin.h"
#include "accounts/UserAuth.h"
#include "core/ConnectionSlot.h"
#include "core/Settings.h"
#include "webproxy/HttpHeaderReader.h"

class CServiceHTTP;

// How a request ends the connection; thrown inside the handler and caught by it alone.
// STOP_CLIENT_GONE: the client went during the answer; its upstream side ends at once.
enum : int {
    STOP_EXCHANGE_END = 1,
    STOP_CLIENT_FAILED = -1,
    STOP_CONNECT_FAILED = -2,
    STOP_CLIENT_GONE = -3,
    STOP_ANSWER_CUT = -4, // an answer that has begun is cut short: the client's connection resets
};
struct HttpStop {
    int Code;
};

class CHttpConnection {
public:
    CHttpConnection(CServiceHTTP& service, ConnectionSlot* slot);
    ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // The whole connection. 0 when the pre-check by address refused the client, else 1.
    int Serve();

private:
    // ---- request loop (HttpConnection.cpp) ----
    bool ReadRequestHeader();
    // Adds one request header line; true at the header's end. Stops on too many lines or bytes.
    bool AddRequestLine(std::string& line, std::size_t& blockBytes);
    void StartRequest();
    // False when the exchange was the connection's last (a tunnel); it then still needs the
    // clean-up of STOP_EXCHANGE_END. Any other end stops by throwing its code.
    bool ServeRequest();
    void CleanUp(int stopCode);
    void DrainClient(bool forwardToUpstream);
    void DrainUpstreamToClient();
    void EndConnection();
    [[noreturn]] void Stop(int code);

    // ---- header lines ----
    int FindLine(const char* name, std::string& value) const;
    void RemoveLine(const char* name);
    void InsertBeforeEnd(std::string line);
    // The header as sent upstream: requestLine in place of the first line, extraLine before the
    // final empty line; without withBodyHeaders no Content-Length or Transfer-Encoding line.
    std::string JoinHeader(const std::string& requestLine, bool withBodyHeaders,
                           const std::string& extraLine = {}) const;

    // ---- credentials and authorisation (HttpConnectionAuth.cpp) ----
    void TakeProxyCredentials();
    void TakeBasicCredentials(const std::string& encoded);
    void TakeNtlmToken(const std::string& encoded);
    // The login failures' turn of a login that a system logon judges first; false (the
    // attempt is refused unjudged) when too many of the client's attempts wait. Stops with the
    // lock refusal when the client is locked out.
    bool TakeLoginTurn(const std::string& user);
    // The verdict of a Basic login whose system logon failed, once the request is decided,
    // unless the authorisation judged a stored password of that name and counted it.
    void CloseHeldLogin(bool authorised);
    void ReadSystemIdentity();
    void TakeBodyLength();
    void RewriteForwardingHeaders();
    // false when an NTLM challenge went out and the next request is to be read.
    bool AuthorizeRequest();
    bool AuthorizeThroughGroups();
    [[noreturn]] void RefuseBasic();
    bool RefuseNtlm();
    void DrainRequestBody();

    // ---- routing (HttpConnectionRoute.cpp) ----
    void ParseTarget();
    void ChooseUpstream();
    void CheckKindAndSwitches();
    void ApplyFilters();
    bool UseWebCache();
    [[noreturn]] void SendBadRequest();
    void PrepareUpstreamRecord();
    std::uint32_t ChooseLocalAddress(int& accountIndex);
    void ConnectUpstream();
    void SendGatewayError(int socketError);
    void CloseUpstream();

    // ---- ftp, gopher and mms URLs without an upstream proxy (HttpConnectionFetch.cpp) ----
    [[noreturn]] void FetchWithoutUpstream();

    // ---- rtsp URLs (HttpConnectionRtsp.cpp) ----
    [[noreturn]] void RelayRtspSession();

    // ---- forwarding (HttpConnectionForward.cpp) ----
    void AuthenticateUpstreamNtlm();
    void ForwardRequest();
    void ForwardBodyByLength(std::int64_t length);
    void ForwardChunkedBody();
    void SendToUpstream(const std::string& text);

    // ---- response and tunnel (HttpConnectionRelay.cpp) ----
    void RelayResponseHeader();
    // Sends the held header with the length body bytes that were read along with it.
    void RelayBodyTakenWithHeader(int length);
    // true when the client sent its next request line (stored for the next header).
    bool RelayResponseBody();
    void RelayBodyBlock(char* block, int held);
    bool TakeNextRequestLines();
    std::int64_t ResponseBodyLength(int status, std::int64_t contentLength) const;
    void EndUpstreamAfterAnswer();
    [[noreturn]] void RefuseMalformedAnswer(bool begun);
    void SendResponseHeader(const char* header, int length);
    // The access-log line of an exchange whose response was relayed.
    void LogExchange();
    void RelayUpstreamBlock(const char* block, int length, int heldHeader = 0);
    // How a reader takes request header lines when holding lines and blockBytes already.
    HeaderReadOptions RequestReadOptions(std::size_t lines, std::size_t blockBytes) const;
    void OpenTunnel();

    CServiceHTTP& m_service;
    ConnectionSlot* m_slot;
    SOCKET m_client;
    SocketAddressV4 m_arrival; // the local address the client connected to, read once
    std::shared_ptr<const SettingsData> m_settings;

    // Connection state: lives from the first request to the last.
    std::string m_user;
    std::string m_password;
    std::vector<std::string> m_groups;
    std::string m_logUser;
    // The user name is this connection's verified system login (NTLM or a system logon), which
    // the account service accepts for system-account records.
    bool m_systemVerified = false;
    CUserAuth m_userAuth;
    // Basic credentials that failed the system logon and wait for the authorisation's verdict.
    HeldLogin m_heldLogin;
    std::string m_ntlmChallenge;
    SOCKET m_upstream = INVALID_SOCKET;
    std::string m_upstreamHost;
    int m_upstreamPort = 80;
    // The next request's first lines, taken by the relay while it watched the client.
    std::vector<std::string> m_nextRequestLines;

    // Request state: set up again for every request.
    std::vector<std::string> m_lines;
    std::int64_t m_bodyLength = 0;
    bool m_chunked = false;
    int m_kind = 0;
    std::string m_host;
    int m_port = 80;
    std::string m_relativeLine;
    std::string m_referer;
    bool m_ntlmAbandoned = false;
    CascadingProxyInfo m_proxy;
    // Set once the request reached the upstream: only then does the clean-up pass on what the
    // client still sends. After a refusal or a filter page those bytes are dropped.
    bool m_requestForwarded = false;
    // The tunnel's relay ended: both sending sides are shut (or it fell silent, and closing
    // ends it alike), so the end of the exchange has nothing left to shut or drain.
    bool m_tunnelEnded = false;

    // Response state.
    bool m_html = false;
    bool m_gzip = false;
    bool m_responseChunked = false;
    std::int64_t m_responseBytes = 0;
    // Body bytes still to come of the answer being relayed; -1 when its end is the upstream's
    // close (no length, chunked, or not read yet).
    std::int64_t m_bodyLeft = -1;
    std::string m_title;
    // Response blocks, allocated at the first response; between responses the header readers
    // peek into it.
    static constexpr int RelayBlockBytes = 65536;
    std::unique_ptr<char[]> m_relayBlock;
    // Bytes of a response header at the start of m_relayBlock that wait for the first body block.
    int m_heldHeaderBytes = 0;
    // Where the header readers peek while there is no m_relayBlock (answers from the web cache),
    // allocated when the connection comes back for a second request: a fresh window for every
    // request would take the allocator's shared lock each time.
    std::unique_ptr<char[]> m_headerWindow;
    bool m_servedRequest = false;
};

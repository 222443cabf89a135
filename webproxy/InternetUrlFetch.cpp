/*
 * Fetches one ftp or gopher URL with libcurl and answers the client with an HTTP/1.0 response.
 * Fetch sets up the transfer and blocks in curl_easy_perform, which calls back into the same
 * object: TakeBlock for data and KeepGoing for whether to go on. A file is streamed, its header
 * going out just before the first block, while a directory listing is collected and sent as a page
 * after the transfer. Whether the header has been sent decides if a failure can still be answered
 * with an error page.
 */
#include "webproxy/InternetUrlFetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "core/ServiceBasic.h"
#include "core/Settings.h"
#include "platform/NetAddress.h"
#include "webproxy/FtpListingPage.h"
#include "webproxy/GatewayError.h"

namespace {

// Blocks reach the client as they come, at most this many bytes at a time.
constexpr std::size_t SendBlockBytes = 4096;
// A directory listing is gathered whole before its page is built; a larger one is cut off.
constexpr std::size_t MaxListingBytes = 4 * 1024 * 1024;
constexpr long ConnectTimeoutSeconds = 30;

// The URL's path: from the first "/" after the authority, "" when there is none.
std::string UrlPath(const std::string& url)
{
    std::size_t scheme = url.find("://");
    std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t slash = url.find('/', authority);
    return slash == std::string::npos ? std::string() : url.substr(slash);
}

// Returning fewer bytes than curl handed over makes it abort the transfer with a write error; that
// is how a refusal by TakeBlock ends the fetch.
size_t WriteBlock(char* data, size_t size, size_t count, void* user)
{
    auto* fetch = static_cast<CInternetUrlFetch*>(user);
    const std::size_t length = size * count;
    return fetch->TakeBlock(data, length) ? length : 0;
}

// A nonzero return makes curl abort. Curl also calls this while no data arrives, so a stopped
// service or a closed slot ends a stalled transfer too.
int CheckProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<CInternetUrlFetch*>(user)->KeepGoing() ? 0 : 1;
}

// Owns the easy handle and the connect-to list for one fetch. Curl does not copy the list, so it
// has to live until the transfer is over; both are freed on every return path.
struct CurlHandle {
    CURL* Handle = curl_easy_init();
    curl_slist* ConnectTo = nullptr;
    ~CurlHandle()
    {
        curl_slist_free_all(ConnectTo);
        if (Handle != nullptr) {
            curl_easy_cleanup(Handle);
        }
    }
};

} // namespace

bool IsFtpDirectoryUrl(const std::string& url)
{
    const std::string path = UrlPath(url);
    return path.empty() || path.back() == '/';
}

std::string InternetUrlContentType(const std::string& url, InternetUrlScheme scheme)
{
    const std::string path = UrlPath(url);
    if (scheme == InternetUrlScheme::Gopher) {
        // The item type is the first character after the "/"; none means the root menu.
        const char type = path.size() >= 2 ? path[1] : '1';
        switch (type) {
        case '0':
        case '1':
        case '7': return "text/plain";
        case 'h': return "text/html";
        case 'g': return "image/gif";
        default: return "application/octet-stream";
        }
    }
    std::size_t dot = path.rfind('.');
    // A "/" after the last dot means the dot belongs to a directory name: "/v1.2/readme" has no
    // extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return "application/octet-stream";
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const struct {
        const char* Extension;
        const char* Type;
    } types[] = {{"txt", "text/plain"}, {"htm", "text/html"},       {"html", "text/html"},
                 {"gif", "image/gif"},  {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
                 {"png", "image/png"},  {"pdf", "application/pdf"}, {"zip", "application/zip"}};
    for (const auto& entry : types) {
        if (extension == entry.Extension) {
            return entry.Type;
        }
    }
    return "application/octet-stream";
}

CInternetUrlFetch::CInternetUrlFetch(CServiceBasic& service, ConnectionSlot* slot, SOCKET client)
    : m_service(service), m_slot(slot), m_client(client)
{
}

// False means that the client was sent the gateway error instead of an answer. True means that an
// answer was begun, not that it arrived whole.
bool CInternetUrlFetch::Fetch(const std::string& url, InternetUrlScheme scheme,
                              std::uint32_t addressNet)
{
    m_url = url;
    m_scheme = scheme;
    m_directory = scheme == InternetUrlScheme::Ftp && IsFtpDirectoryUrl(url);
    CurlHandle curl;
    if (curl.Handle == nullptr) {
        SendBadGateway("The URL could not be opened.");
        return false;
    }
    m_handle = curl.Handle;
    // Any host and port of the URL goes to the judged address, so a second lookup cannot lead
    // elsewhere; an ftp data connection goes to the same address (curl ignores the PASV one).
    SocketAddressV4 target;
    target.Address = addressNet;
    // The entry has the form host:port:connect-host:connect-port. An empty host and port match
    // any, and the empty last field keeps the port of the URL.
    const std::string connectTo = "::" + target.Dotted() + ":";
    curl.ConnectTo = curl_slist_append(nullptr, connectTo.c_str());
    const char* protocol = scheme == InternetUrlScheme::Ftp ? "ftp" : "gopher";
    CURL* h = curl.Handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocol);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocol);
    // A redirect would name a target that has not been judged, so none is followed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // direct, whatever the environment says
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, curl.ConnectTo);
    curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // Keeps curl from using signals for timeouts, which do not work well in a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    const int idle = g_SocketIdleTimeout.load();
    // Less than one byte a second for idle seconds on end aborts the transfer. With zero or a
    // negative setting no such limit is set.
    if (idle > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBlock);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    const CURLcode result = curl_easy_perform(h);
    // The handle is only needed by TakeBlock during the transfer; it is cleared before curl's
    // destructor frees it.
    m_handle = nullptr;
    if (m_headerSent) {
        // Once the answer began, a failure can only cut it short: the client sees fewer bytes
        // than the Content-Length it was given.
        return true;
    }
    if (result != CURLE_OK) {
        SendBadGateway(std::string("The URL could not be opened: ") + curl_easy_strerror(result) +
                       ".");
        return false;
    }
    // Only now is the listing complete, so the page can be built and its exact size given as
    // Content-Length.
    if (m_directory) {
        const std::string page = BuildFtpListingPage(url, m_listing);
        if (SendAnswerHeader(static_cast<std::int64_t>(page.size()))) {
            SendToClient(page.data(), page.size());
        }
        return true;
    }
    SendAnswerHeader(0); // an empty file
    return true;
}

bool CInternetUrlFetch::TakeBlock(const char* data, std::size_t length)
{
    if (m_directory) {
        // Refusing the block makes curl_easy_perform fail; as no header has gone out for a
        // directory by then, Fetch answers with the gateway error.
        if (m_listing.size() + length > MaxListingBytes) {
            return false;
        }
        m_listing.append(data, length);
        return true;
    }
    if (!m_headerSent) {
        // Curl reports -1 when the server gave no size. SendAnswerHeader then leaves
        // Content-Length out, and the close of the connection marks the end of the body.
        curl_off_t size = -1;
        if (curl_easy_getinfo(static_cast<CURL*>(m_handle), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                              &size) != CURLE_OK) {
            size = -1;
        }
        if (!SendAnswerHeader(static_cast<std::int64_t>(size))) {
            return false;
        }
    }
    return SendToClient(data, length);
}

bool CInternetUrlFetch::KeepGoing() const
{
    return !m_clientFailed && m_slot->IsActive() && m_service.IsRunning();
}

bool CInternetUrlFetch::SendAnswerHeader(std::int64_t contentLength)
{
    // Set before the send, so that even a failed send keeps Fetch from putting a second answer on
    // the same connection.
    m_headerSent = true;
    const std::string type =
        m_directory ? "text/html; charset=utf-8" : InternetUrlContentType(m_url, m_scheme);
    std::string header = "HTTP/1.0 200 OK\r\nServer: Proxy\r\nContent-Type: " + type + "\r\n";
    if (contentLength >= 0) {
        header += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    }
    header += "Connection: close\r\n\r\n";
    if (!m_service.SendData(m_client, header.data(), static_cast<int>(header.size()))) {
        m_clientFailed = true;
        return false;
    }
    return true;
}

bool CInternetUrlFetch::SendToClient(const char* data, std::size_t length)
{
    while (length > 0) {
        // A block of 10000 bytes goes out as 4096, 4096 and 1808.
        const std::size_t block = std::min(length, SendBlockBytes);
        // A client that went (also while its bandwidth limit held the transfer back) ends it.
        if (!m_service.DeliverBlock(m_slot, m_client, data, static_cast<int>(block),
                                    ClientGoneWhen::DoneSending)) {
            m_clientFailed = true;
            return false;
        }
        // Counts body bytes only, and only after their block was delivered; the answer header is
        // not included.
        m_bytes += static_cast<std::int64_t>(block);
        data += block;
        length -= block;
    }
    return true;
}

// Only for use before SendAnswerHeader has run, since it sends a complete answer of its own. The
// result of the send is ignored: nothing else follows.
void CInternetUrlFetch::SendBadGateway(const std::string& reason)
{
    GatewayError error;
    error.Reason = reason;
    error.StatusText = "Bad Gateway";
    const std::string answer = BuildGatewayErrorAnswer(error);
    m_service.SendData(m_client, answer.data(), static_cast<int>(answer.size()));
}

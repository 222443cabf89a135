/*
 * Runs one blocking libcurl transfer and passes what arrives to the caller's sink from inside
 * curl's callbacks. Perform checks the URL against the judged target, sets up a handle and runs
 * it, a second time if the upstream proxy's 407 was held back. The callbacks share a Transfer on
 * Perform's stack; its flags, together with curl's result code, choose the value returned.
 */
#include "webproxy/UrlFetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace {

struct Transfer {
    IFetchSink* Sink = nullptr;
    bool SkipProxyChallenge = false; // the first 407 is answered, not passed on
    std::string Header;
    bool HeaderTooLong = false;
    bool Delivered = false; // the sink has the header
    bool Skipping = false;  // the answer under way is the skipped 407
    bool SawProxyChallenge = false;
    bool SinkEnded = false;
};

// Gives 0 when there is no blank or a non-digit stands among the three characters after it. In
// "HTTP/1.1 200 OK" the blank is at 8, so positions 9 to 11 are read and status goes 2, 20, 200.
int StatusOf(const std::string& header)
{
    // "HTTP/1.1 200 OK"
    std::size_t blank = header.find(' ');
    if (blank == std::string::npos) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = blank + 1; i < header.size() && i < blank + 4; ++i) {
        if (header[i] < '0' || header[i] > '9') {
            return 0;
        }
        status = status * 10 + (header[i] - '0');
    }
    return status;
}

// curl calls this once per header line; the lines pile up in Header until the empty line closes
// the block. A return value other than length makes curl fail the transfer, which is how the 0
// returns end it.
std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    Transfer& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t.Delivered) {
        return length; // trailers of a chunked body
    }
    t.Header.append(data, length);
    // Tested after the append, so exactly 4096 bytes still pass. An interim header does not count
    // towards the real one, as Header is cleared in between.
    if (t.Header.size() > MaxFetchHeaderBytes) {
        t.HeaderTooLong = true;
        return 0;
    }
    if (!(length == 2 && data[0] == '\r' && data[1] == '\n') && !(length == 1 && data[0] == '\n')) {
        return length;
    }
    const int status = StatusOf(t.Header);
    if (status >= 100 && status < 200) {
        t.Header.clear(); // an interim answer; the real one follows
        return length;
    }
    if (status == 407 && t.SkipProxyChallenge) {
        t.SawProxyChallenge = true;
        // Makes OnBodyBlock swallow the 407's own body, so that nothing of it reaches the sink.
        t.Skipping = true;
        t.Header.clear();
        return length;
    }
    // Set before the sink is asked, so a sink that refuses the header leads to FETCH_CUT, not
    // FETCH_NOT_SENT.
    t.Delivered = true;
    if (!t.Sink->OnHeader(status, t.Header)) {
        t.SinkEnded = true;
        return 0;
    }
    return length;
}

std::size_t OnBodyBlock(char* data, std::size_t size, std::size_t count, void* user)
{
    Transfer& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t.Skipping || !t.Delivered) {
        return length;
    }
    if (!t.Sink->OnBody(data, length)) {
        t.SinkEnded = true;
        return 0;
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    Transfer& t = *static_cast<Transfer*>(user);
    // Non-zero makes curl abort. SinkEnded stays unset here; Perform sees the stop through curl's
    // result code.
    return t.Sink->KeepGoing() ? 0 : 1;
}

// The URL as curl reads it must name the very host and port that were judged, and carry no
// login of its own.
bool UrlNamesTarget(const FetchRequest& request)
{
    CURLU* url = curl_url();
    if (!url) {
        return false;
    }
    char* host = nullptr;
    char* port = nullptr;
    char* user = nullptr;
    bool same = curl_url_set(url, CURLUPART_URL, request.Url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_USER, &user, 0) == CURLUE_NO_USER;
    if (same) {
        std::string a = host, b = request.Host;
        same = a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) {
                              return std::tolower(static_cast<unsigned char>(x)) ==
                                     std::tolower(static_cast<unsigned char>(y));
                          }) &&
               std::to_string(request.Port) == port;
    }
    curl_free(host);
    curl_free(port);
    curl_free(user);
    curl_url_cleanup(url);
    return same;
}

// curl keeps pointers to both lists instead of copying them, so they must live until the last
// perform is over.
struct EasyHandle {
    CURL* Handle = curl_easy_init();
    curl_slist* Lines = nullptr;
    curl_slist* Resolve = nullptr;
    ~EasyHandle()
    {
        curl_slist_free_all(Lines);
        curl_slist_free_all(Resolve);
        if (Handle) {
            curl_easy_cleanup(Handle);
        }
    }
};

} // namespace

int CUrlFetch::Perform(const FetchRequest& request, IFetchSink& sink)
{
    if (!UrlNamesTarget(request)) {
        return FETCH_NOT_SENT;
    }
    EasyHandle easy;
    if (!easy.Handle) {
        return FETCH_NOT_SENT;
    }
    CURL* h = easy.Handle;
    Transfer transfer;
    transfer.Sink = &sink;
    transfer.SkipProxyChallenge = request.ProxyLogin;

    curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The sink gets the body without chunk framing but the header lines raw, so a
    // Transfer-Encoding line there no longer describes the bytes handed over.
    curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBodyBlock);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (request.IdleSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.IdleSeconds));
        // With IdleSeconds at 30, the transfer fails once its speed stays below 1 byte per second
        // for 30 seconds.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.IdleSeconds));
    }
    // The client's own lines replace curl's defaults of the same name.
    for (const std::string& line : request.HeaderLines) {
        easy.Lines = curl_slist_append(easy.Lines, line.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.Lines);
    if (!request.Address.empty() && request.ProxyUrl.empty()) {
        // The very address that was judged, not one that a second lookup might give.
        const std::string pin =
            request.Host + ":" + std::to_string(request.Port) + ":" + request.Address;
        easy.Resolve = curl_slist_append(easy.Resolve, pin.c_str());
        curl_easy_setopt(h, CURLOPT_RESOLVE, easy.Resolve);
    }
    if (!request.ProxyUrl.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, request.ProxyUrl.c_str());
    } else {
        // The empty string rules out a proxy; with the option unset, curl would take one from
        // environment variables such as http_proxy.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    CURLcode code = curl_easy_perform(h);
    if (transfer.SawProxyChallenge && !transfer.Delivered && !transfer.SinkEnded) {
        // The upstream proxy asked for its login: the same request once more with it.
        transfer.SkipProxyChallenge = false;
        // Left set, this would drop the second answer's body. With SkipProxyChallenge off, a
        // second 407 goes to the sink like any other answer, so there are at most two runs.
        transfer.Skipping = false;
        transfer.Header.clear();
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.ProxyUser.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.ProxyPassword.c_str());
        code = curl_easy_perform(h);
    }
    if (transfer.HeaderTooLong) {
        return FETCH_BAD_HEADER;
    }
    if (!transfer.Delivered) {
        // Nothing reached the client: an answer that never came is relayed the usual way, a
        // header that came but was unreadable ends the connection.
        return transfer.Header.empty() ? FETCH_NOT_SENT : FETCH_BAD_HEADER;
    }
    return code == CURLE_OK && !transfer.SinkEnded ? FETCH_DONE : FETCH_CUT;
}

#pragma once
// One GET of an http URL through libcurl for the web cache: direct or through the upstream
// HTTP or SOCKS5 proxy, no redirect followed, no cookie engine, the content as the origin sent
// it (no decoding asked for) but without the chunk coding. The header goes to the sink once it
// is whole (interim 1xx headers and an upstream's first 407 are not passed on), then the body
// block by block as it arrives.
#include <cstddef>
#include <string>
#include <vector>

class IFetchSink {
public:
    virtual ~IFetchSink() = default;
    // The answer's header: status and raw lines, the empty line included. false ends the fetch.
    virtual bool OnHeader(int status, const std::string& header) = 0;
    // One block of the body. false ends the fetch.
    virtual bool OnBody(const char* data, std::size_t length) = 0;
    // Asked now and then; false ends the fetch (the connection was cut, the service stops).
    virtual bool KeepGoing() = 0;
};

struct FetchRequest {
    std::string Url;                      // "http://host[:port]/path"
    std::vector<std::string> HeaderLines; // the client's lines, each without its CR LF
    std::string Host;                     // host and port of the URL, and the address to use
    int Port = 80;                        // for them (dotted; empty: resolved as usual)
    std::string Address;
    std::string ProxyUrl;    // "http://h:p" or "socks5h://h:p"; empty: direct
    bool ProxyLogin = false; // answer a 407 once with these
    std::string ProxyUser;
    std::string ProxyPassword;
    int IdleSeconds = 0; // a transfer stalled this long fails; 0 no limit
};

enum : int {
    FETCH_NOT_SENT = 0,    // nothing came back (connect or send failed): relay it the usual way
    FETCH_DONE = 1,        // header and whole body delivered
    FETCH_CUT = 2,         // the header was delivered, the body ended early or the sink ended it
    FETCH_BAD_HEADER = 13, // the header was unreadable or longer than MaxFetchHeaderBytes
};

constexpr std::size_t MaxFetchHeaderBytes = 4096;

class CUrlFetch {
public:
    static int Perform(const FetchRequest& request, IFetchSink& sink);
};

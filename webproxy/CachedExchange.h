#pragma once
// One GET request through the web cache: answered from a fresh entry of the store, or fetched
// through libcurl (and stored when a shared cache may keep the answer), or passed back to the
// ordinary relay. The content filter and the page title see HTML as in the relay.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ConnectionSlot.h"
#include "core/Settings.h"
#include "webproxy/UrlCache.h"
#include "webproxy/UrlFetch.h"

class CServiceBasic;

// What became of a request given to the web cache.
enum : int {
    CACHE_PASSED_ON = 0,     // not answered here: the caller relays the request
    CACHE_ANSWERED = 1,      // answered (or refused); the connection ends
    CACHE_ANSWERED_OPEN = 2, // answered whole from the store; the client's next request follows
    CACHE_ANSWER_CUT = 3,    // the content filter refused an answer that had begun: cut it short
};

class CCachedExchange final : public IFetchSink {
public:
    // lines: the request header, request line first and the empty line last.
    CCachedExchange(CServiceBasic& service, ConnectionSlot* slot, SOCKET client,
                    const SettingsData& settings, const std::vector<std::string>& lines);
    ~CCachedExchange() override;

    // CACHE_PASSED_ON, CACHE_ANSWERED_OPEN, or any other value: answered or to be ended.
    int Run();

    // Whether a shared cache may keep the answer to these request lines with this header.
    static bool MayStore(const std::vector<std::string>& requestLines, int status,
                         const std::string& header);
    // An entry of age (seconds) is fresh while its whole minutes stay below timeoutMinutes.
    static bool IsFresh(std::time_t syncTime, std::time_t now, int timeoutMinutes);
    // A "Pragma" line among lines (or header text) asking for no cache.
    static bool HasPragmaNoCache(std::string_view header);

private:
    int AnswerFromCache(CachedPage& page);
    bool Send(std::string_view data);
    int Fetch();
    // true when the block was let through; false when the content filter refuses it (its page
    // has been sent when the answer had not begun). answerBegun: the header has gone.
    bool PassHtml(std::string_view block, bool answerBegun);
    // The result of an answer that the content filter refused.
    int RefusedResult() const { return m_cut ? CACHE_ANSWER_CUT : CACHE_ANSWERED; }
    void NoteHeaderLine(std::string_view line);

    bool OnHeader(int status, const std::string& header) override;
    bool OnBody(const char* data, std::size_t length) override;
    bool KeepGoing() override;

    CServiceBasic& m_service;
    ConnectionSlot* m_slot;
    SOCKET m_client;
    const SettingsData& m_settings;
    const std::vector<std::string>& m_lines;

    std::string m_url;
    std::string m_host;
    int m_port = 80;
    std::shared_ptr<UrlCache> m_cache;
    UrlCache::Writer m_writer;

    bool m_html = false;
    bool m_gzip = false;
    bool m_chunked = false;
    bool m_blocked = false;
    bool m_cut = false;       // the refusal came after the header had gone
    bool m_malformed = false; // the fetched header held a CR alone
    // A fresh answer for other values of the headers its Vary names is stored: it stays.
    bool m_otherVariantStored = false;
    // A fetched HTML answer's header, held until its first block has passed the content filter.
    std::string m_heldHeader;
    std::int64_t m_bytes = 0;
    std::string m_title;
    std::string m_filterLog; // the content filter's log text once it blocked
};

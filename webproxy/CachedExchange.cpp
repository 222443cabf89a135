#include "webproxy/CachedExchange.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/Clock.h"
#include "core/ServiceBasic.h"
#include "core/TextConvert.h"
#include "platform/NetAddress.h"
#include "webproxy/CacheAnswerHeader.h"
#include "webproxy/CacheVariant.h"
#include "webproxy/GatewayError.h"
#include "webproxy/GzipCoding.h"
#include "webproxy/HttpLines.h"
#include "webproxy/PageTitle.h"
#include "webproxy/RequestParsing.h"

namespace {

// Blocks of a stored body as they are read and sent.
constexpr std::size_t kCacheBlockBytes = 64 * 1024;

bool ValueHas(std::string_view line, std::string_view name, std::string_view word)
{
    std::string value;
    return GetHeaderValue(line, name, value) && ToLowerAscii(value).find(word) != std::string::npos;
}

} // namespace

CCachedExchange::CCachedExchange(CServiceBasic& service, ConnectionSlot* slot, SOCKET client,
                                 const SettingsData& settings,
                                 const std::vector<std::string>& lines)
    : m_service(service), m_slot(slot), m_client(client), m_settings(settings), m_lines(lines)
{
}

CCachedExchange::~CCachedExchange() = default;

bool CCachedExchange::HasPragmaNoCache(std::string_view header)
{
    bool found = false;
    ForEachHeaderLine(header, [&](std::string_view line) {
        found = found || ValueHas(line, "Pragma", "no-cache");
    });
    return found;
}

bool CCachedExchange::IsFresh(std::time_t syncTime, std::time_t now, int timeoutMinutes)
{
    return (now - syncTime) / 60 < timeoutMinutes;
}

// The store serves every client of the LAN: an answer that belongs to one person (their
// cookies or login went with the request, or the origin marked it private) is never kept.
bool CCachedExchange::MayStore(const std::vector<std::string>& requestLines, int status,
                               const std::string& header)
{
    if (status != 200 || requestLines.empty() || !StartsWithNoCase(requestLines.front(), "GET ")) {
        return false;
    }
    std::string value;
    if (FindHeader(requestLines, "Authorization", value) >= 0 ||
        FindHeader(requestLines, "Cookie", value) >= 0) {
        return false;
    }
    bool personal = false;
    ForEachHeaderLine(header, [&](std::string_view line) {
        personal = personal || GetHeaderValue(line, "Set-Cookie", value) ||
                   ValueHas(line, "Cache-Control", "private") ||
                   ValueHas(line, "Cache-Control", "no-store") ||
                   ValueHas(line, "Cache-Control", "no-cache");
    });
    return !personal;
}

int CCachedExchange::Run()
{
    if (m_lines.size() < 2) {
        return 0;
    }
    bool useCache = true;
    for (std::size_t i = 1; i < m_lines.size(); ++i) {
        useCache = useCache && !ValueHas(m_lines[i], "Pragma", "no-cache");
    }
    const std::string& requestLine = m_lines.front();
    const std::size_t first = requestLine.find(' ');
    const std::size_t second = requestLine.find_first_of(" \r", first + 1);
    if (first == std::string::npos || second == std::string::npos || second == first + 1) {
        return 0;
    }
    m_url = requestLine.substr(first + 1, second - first - 1);
    std::string relative = requestLine;
    if (ParseRequestLine(relative, m_host, m_port) != URL_HTTP) {
        return 0; // only http URLs go through the cache
    }
    m_cache = UrlCache::Shared(WebCacheFolder(m_settings),
                               static_cast<std::uint64_t>(m_settings.CacheLimit) * 1024 * 1024);
    if (useCache) {
        CachedPage page;
        if (m_cache->Open(m_url, page)) {
            if (!IsFresh(page.SyncTime, GetClock().Now(), m_settings.CacheTimeout) ||
                HasPragmaNoCache(page.Header)) {
                return 0; // a stale entry goes to the ordinary relay and stays as it is
            }
            // An answer chosen by request headers (Vary) serves only requests with the same
            // values. For another request it is fetched, and the stored variant stays.
            std::string variant;
            if (!DescribeVariant(page.Header, m_lines, variant) || variant != page.Variant) {
                m_otherVariantStored = true;
                return Fetch();
            }
            return AnswerFromCache(page);
        }
    }
    return Fetch();
}

void CCachedExchange::NoteHeaderLine(std::string_view line)
{
    std::string value;
    if (GetHeaderValue(line, "Transfer-Encoding", value)) {
        m_chunked = m_chunked || EqualsNoCase(value, "chunked");
    } else if (GetHeaderValue(line, "Content-Encoding", value)) {
        m_gzip = EqualsNoCase(value, "gzip");
    } else if (GetHeaderValue(line, "Content-Type", value)) {
        m_html = StartsWithNoCase(value, "text/html");
    }
}

bool CCachedExchange::PassHtml(std::string_view block, bool answerBegun)
{
    if (!m_html) {
        return true;
    }
    // The body comes without chunk coding, from the store and from the fetch alike.
    std::string inflated;
    if (m_gzip) {
        inflated = GzipInflate(block, false);
        block = inflated;
    }
    if (g_ServiceAccount.FilterContent(m_slot, BytesToText(block), m_filterLog,
                                       answerBegun ? ContentRefusal::AnswerBegun
                                                   : ContentRefusal::WholeAnswer)) {
        m_blocked = true;
        m_cut = answerBegun;
        return false;
    }
    if (m_settings.SaveWebTitleEx != 0 && m_title.empty()) {
        ExtractPageTitle(block, m_title);
    }
    return true;
}

// The entry's file is open before anything is sent, so a failure leaves the client's answer
// to the ordinary relay and never gives it two headers. Blocks from the store are not metered.
// A keep-alive client's connection stays for its next request once the whole body went out.
int CCachedExchange::AnswerFromCache(CachedPage& page)
{
    ForEachHeaderLine(page.Header, [&](std::string_view line) { NoteHeaderLine(line); });
    const bool keepOpen = ClientKeepsConnection(m_lines) && page.Header.ends_with("\r\n\r\n");
    // The header goes out with the first block in one write: a content-filter refusal of
    // that block is then the whole answer.
    std::string pending =
        keepOpen ? KeptAnswerHeader(page.Header, page.BodyBytes) : ClosingAnswerHeader(page.Header);
    bool sending = true;
    const std::size_t blockBytes =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(page.BodyBytes, 1, kCacheBlockBytes));
    const auto block = std::make_unique_for_overwrite<char[]>(blockBytes);
    while (sending && m_slot->IsActive()) {
        const long length = page.ReadBody(block.get(), blockBytes);
        if (length <= 0) {
            break;
        }
        m_bytes += length;
        std::string_view view(block.get(), static_cast<std::size_t>(length));
        if (!PassHtml(view, pending.empty())) {
            break;
        }
        if (!pending.empty()) {
            pending += view;
            view = pending;
        }
        sending = Send(view);
        pending.clear();
    }
    if (sending && !pending.empty() && !m_blocked) {
        sending = Send(pending); // an empty body, or the body could not be read
    }
    g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 200, m_bytes, "HTTPCache", m_title,
                                    "");
    if (m_blocked) {
        return RefusedResult();
    }
    const bool whole = sending && static_cast<std::uint64_t>(m_bytes) == page.BodyBytes;
    return keepOpen && whole ? CACHE_ANSWERED_OPEN : CACHE_ANSWERED;
}

bool CCachedExchange::Send(std::string_view data)
{
    return m_service.SendData(m_client, data.data(), static_cast<int>(data.size())) != 0;
}

int CCachedExchange::Fetch()
{
    FetchRequest request;
    request.Url = m_url;
    request.Host = m_host;
    request.Port = m_port;
    request.IdleSeconds = g_SocketIdleTimeout.load();
    CascadingProxyInfo proxy;
    CSettings::GetCascadingProxy(m_settings, PROXY_KIND_WWW, proxy);
    if (proxy.Enabled) {
        if (EqualsNoCase(proxy.Protocol, "SOCKS5")) {
            if (proxy.NeedAuth) {
                return 0; // the fetch speaks SOCKS5 without a login only
            }
            request.ProxyUrl = "socks5h://" + proxy.Host + ":" + std::to_string(proxy.Port);
        } else {
            request.ProxyUrl = "http://" + proxy.Host + ":" + std::to_string(proxy.Port);
        }
        request.ProxyLogin = proxy.NeedAuth != 0;
        request.ProxyUser = proxy.UserName;
        request.ProxyPassword = proxy.Password;
    } else {
        // This host's own services are not reachable by naming them; the address judged is
        // the one connected to.
        std::uint32_t address = g_ServiceAccount.ResolveWithFilterDns(m_slot, m_host);
        if (address == 0) {
            const int resolved = ResolveClientDestination(m_host, m_port, address);
            if (resolved == DESTINATION_UNRESOLVED) {
                return 0; // the ordinary relay answers that the name does not resolve
            }
            if (resolved == DESTINATION_FORBIDDEN) {
                return 1;
            }
        } else if (IsForbiddenClientEndpoint(address, m_port)) {
            return 1; // the filter's own answer; a resolved name was judged as it resolved
        }
        SocketAddressV4 dotted;
        dotted.Address = address;
        request.Address = dotted.Dotted();
    }
    for (std::size_t i = 1; i + 1 < m_lines.size(); ++i) {
        std::string value;
        const std::string& line = m_lines[i];
        if (GetHeaderValue(line, "Content-Length", value) ||
            GetHeaderValue(line, "Transfer-Encoding", value)) {
            continue;
        }
        request.HeaderLines.push_back(RemoveLineBreaks(line));
    }

    const int result = CUrlFetch::Perform(request, *this);
    if (m_malformed) {
        // Nothing of the answer has gone: the client learns why there is none.
        GatewayError error;
        error.StatusText = "Bad Gateway";
        error.Reason = "The server's answer was malformed (a CR alone inside its header).";
        Send(BuildGatewayErrorAnswer(error));
        g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), error.Status, 0, "HTTP",
                                        error.Reason, "");
        return 1;
    }
    if (result == FETCH_NOT_SENT || result == FETCH_BAD_HEADER) {
        m_writer.Abort();
        return result;
    }
    if (m_blocked) {
        m_writer.Abort();
        return RefusedResult();
    }
    // An HTML answer without a body: its header still waits.
    if (!m_heldHeader.empty() && !Send(std::exchange(m_heldHeader, std::string()))) {
        m_writer.Abort();
        return 1;
    }
    if (result == FETCH_DONE) {
        m_writer.Commit();
    } else {
        m_writer.Abort();
    }
    g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 200, m_bytes, "HTTP", m_title, "");
    return 1;
}

// The header goes out without its Transfer-Encoding line: the body comes without chunk coding
// and ends with the connection. The same header is what the store keeps.
bool CCachedExchange::OnHeader(int status, const std::string& header)
{
    if (HasBareCr(header)) {
        m_malformed = true;
        return false;
    }
    std::string kept;
    ForEachHeaderLine(header, [&](std::string_view line) {
        NoteHeaderLine(line);
        std::string value;
        if (!GetHeaderValue(line, "Transfer-Encoding", value)) {
            kept += line;
        }
    });
    std::string variant;
    if (!m_otherVariantStored && MayStore(m_lines, status, kept) &&
        DescribeVariant(kept, m_lines, variant)) {
        m_writer = m_cache->BeginEntry(m_url, variant, kept, GetClock().Now());
    }
    if (m_html) {
        // Until the first block has passed the content filter: a refusal is the whole answer.
        m_heldHeader = ClosingAnswerHeader(kept);
        return true;
    }
    return Send(ClosingAnswerHeader(kept));
}

bool CCachedExchange::OnBody(const char* data, std::size_t length)
{
    m_bytes += static_cast<std::int64_t>(length);
    if (!PassHtml(std::string_view(data, length), m_heldHeader.empty())) {
        g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 403, 0, "HTTP", m_filterLog, "");
        return false;
    }
    if (!m_heldHeader.empty() && !Send(std::exchange(m_heldHeader, std::string()))) {
        return false;
    }
    // A client that went (also while its bandwidth limit held the answer back) ends the fetch.
    if (!m_service.DeliverBlock(m_slot, m_client, data, static_cast<int>(length),
                                ClientGoneWhen::DoneSending)) {
        return false;
    }
    if (m_writer.Valid()) {
        m_writer.Append(data, length);
    }
    return true;
}

bool CCachedExchange::KeepGoing() { return m_slot->IsActive() && m_service.IsRunning(); }

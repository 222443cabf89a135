// CServiceMAP: HTTP entries, a reverse proxy by name. The Host header of each request chooses
// the entry (and so the web server); with ChangeHost the names in Host and Referer become the
// internal ones and Location and the cookie domain in the answer the public ones again.
#include "relay/ServiceMAP.h"

#include <charconv>
#include <span>
#include <vector>

#include "core/FirstRequestDeadline.h"
#include "core/RelayLoop.h"
#include "core/Settings.h"
#include "platform/UniqueDescriptor.h"
#include "relay/MapHttpNames.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestParsing.h"

namespace {

constexpr std::size_t RequestLineLimit = 4096;
constexpr std::size_t ResponseLineLimit = 65536;
constexpr int BodyBlock = 4096;
constexpr int ResponseBlock = 65536;

// A decimal Content-Length; false for anything else (a length that cannot be read cannot
// tell where the next request begins).
bool ParseContentLength(const std::string& value, std::int64_t& length)
{
    const char* end = value.data() + value.size();
    auto [rest, error] = std::from_chars(value.data(), end, length);
    return error == std::errc() && rest == end && length >= 0;
}

} // namespace

// One client connection of an HTTP entry.
struct MapHttpExchange {
    MapHttpExchange(ConnectionSlot* slot, const CMapRun& run, int entry,
                    const CascadingProxyInfo& proxy, std::uint32_t localAddress)
        : Slot(slot), Client(slot->Socket), Run(run), PortIn(run.Entry(entry).PortIn), Proxy(proxy),
          LocalAddress(localAddress), Buffer(ResponseBlock)
    {
    }
    ~MapHttpExchange() { SocketShutdown(Target.Get(), ShutdownHow::Both); }
    MapHttpExchange(const MapHttpExchange&) = delete;
    MapHttpExchange& operator=(const MapHttpExchange&) = delete;

    std::span<const PortMapEntry> Table() const
    {
        return {Run.Settings().MapEntries.data(), static_cast<std::size_t>(Run.Count())};
    }

    ConnectionSlot* Slot;
    SOCKET Client;
    const CMapRun& Run;
    int PortIn; // of the connection's entry: only HTTP entries on it are chosen
    const CascadingProxyInfo& Proxy;
    std::uint32_t LocalAddress;
    UniqueDescriptor Target;
    int TargetEntry = -1; // the entry whose web server Target is connected to

    // Per request.
    std::string RequestLine;
    std::vector<std::string> Lines;
    int Chosen = -1;
    std::string PublicName;   // of the chosen entry
    std::string InternalName; // set only when the chosen entry rewrites names
    std::int64_t ContentLength = 0;
    bool ResponseHeaderEnded = false;
    std::vector<char> Buffer;
};

void CServiceMAP::RelayHttpMap(ConnectionSlot* slot, const CMapRun& run, int entry,
                               const CascadingProxyInfo& proxy, std::uint32_t localAddress)
{
    MapHttpExchange exchange(slot, run, entry, proxy, localAddress);
    do {
        if (ReadHttpLine(*this, exchange.Client, exchange.RequestLine, RequestLineLimit) !=
            LINE_READ)
            return;
    } while (IsEmptyLine(exchange.RequestLine));
    for (;;) {
        if (!ReadHttpMapRequest(exchange) || !ConnectHttpMapTarget(exchange, exchange.Chosen))
            return;
        std::string header;
        for (const std::string& line : exchange.Lines)
            header += line;
        if (!SendData(exchange.Target.Get(), header.data(), static_cast<int>(header.size())))
            return;
        while (exchange.ContentLength > 0 && slot->IsActive()) {
            int length =
                static_cast<int>(std::min<std::int64_t>(exchange.ContentLength, BodyBlock));
            if (!RecvData(exchange.Client, exchange.Buffer.data(), length, RECV_WAITALL) ||
                !SendData(exchange.Target.Get(), exchange.Buffer.data(), length))
                return;
            exchange.ContentLength -= length;
        }
        if (!RelayHttpMapResponse(exchange))
            return;
    }
}

int CServiceMAP::ReadHttpMapRequest(MapHttpExchange& exchange)
{
    exchange.Chosen = -1;
    exchange.PublicName.clear();
    exchange.InternalName.clear();
    exchange.ContentLength = 0;
    exchange.ResponseHeaderEnded = false;
    exchange.Lines.assign(1, exchange.RequestLine);
    if (exchange.Run.Settings().HTTPXFORWARD)
        exchange.Lines.push_back("X-Forwarded-For: " + exchange.Slot->Peer.Dotted() + "\r\n");
    std::string line;
    std::string value;
    while (exchange.Slot->IsActive()) {
        if (ReadHttpLine(*this, exchange.Client, line, RequestLineLimit) != LINE_READ)
            return 0;
        if (GetHeaderValue(line, "Content-Length", value)) {
            if (!ParseContentLength(value, exchange.ContentLength))
                return 0;
        } else if (GetHeaderValue(line, "Host", value)) {
            exchange.Chosen = ChooseEntry(exchange.Table(), exchange.PortIn, value);
            if (exchange.Chosen < 0)
                return 0; // a name that no entry of this port publishes gets no answer
            const PortMapEntry& chosen = exchange.Run.Entry(exchange.Chosen);
            exchange.PublicName = MapPublicName(chosen);
            if (chosen.ChangeHost == 1) {
                exchange.InternalName = MapInternalName(chosen);
                line = "Host: " + exchange.InternalName + "\r\n";
            }
        } else if (GetHeaderValue(line, "Referer", value)) {
            std::string rewritten = RewriteReferer(exchange.Table(), exchange.PortIn, value);
            if (!rewritten.empty())
                line = std::move(rewritten);
        }
        exchange.Lines.push_back(line);
        if (IsEmptyLine(line)) {
            if (exchange.Chosen < 0)
                return 0; // without a Host there is nowhere to go
            CFirstRequestDeadline::Met();
            return 1;
        }
        if (exchange.Lines.size() > MaxRequestHeaderLines)
            return 0;
    }
    return 0;
}

int CServiceMAP::ConnectHttpMapTarget(MapHttpExchange& exchange, int chosen)
{
    // A follow-up request for the same entry goes on the open connection; one for another
    // entry must not reach this entry's web server.
    if (exchange.Target && exchange.TargetEntry == chosen)
        return 1;
    SocketShutdown(exchange.Target.Get(), ShutdownHow::Both);
    exchange.TargetEntry = -1;
    exchange.Target.Reset(SocketCreateTcp());
    const PortMapEntry& entry = exchange.Run.Entry(chosen);
    if (!exchange.Target || !ConnectRemote(exchange.Target.Get(), entry.Host, entry.PortOut,
                                           &exchange.Proxy, exchange.LocalAddress))
        return 0;
    exchange.TargetEntry = chosen;
    return 1;
}

int CServiceMAP::RelayHttpMapResponse(MapHttpExchange& exchange)
{
    std::string line;
    std::string value;
    bool nextRequest = false;
    // Ends on data, at the idle deadline, or at once on a stop or a cut (which shuts the client's
    // socket down).
    CRelayLoop loop(*this, exchange.Slot, {exchange.Client, exchange.Target.Get()});
    loop.Run([&] {
        if (loop.Readable(0)) {
            if (ReadHttpLine(*this, exchange.Client, line, RequestLineLimit) != LINE_READ)
                return false;
            if (!IsEmptyLine(line)) {
                exchange.RequestLine = line; // the next request begins
                nextRequest = true;
                return false;
            }
            SendData(exchange.Target.Get(), line.data(), static_cast<int>(line.size()));
            return true;
        }
        if (exchange.ResponseHeaderEnded || exchange.InternalName.empty()) {
            int length = ResponseBlock;
            if (!RecvData(exchange.Target.Get(), exchange.Buffer.data(), length, RECV_NORMAL) ||
                length <= 0)
                return false;
            // A client that has gone ends the exchange: the target is read no further.
            return SendData(exchange.Client, exchange.Buffer.data(), length) != 0;
        }
        if (ReadHttpLine(*this, exchange.Target.Get(), line, ResponseLineLimit) != LINE_READ)
            return false;
        std::string rewritten;
        if (GetHeaderValue(line, "Location", value))
            rewritten = RewriteLocation(value, exchange.PublicName, exchange.InternalName);
        else if (GetHeaderValue(line, "Set-Cookie", value))
            rewritten = RewriteSetCookie(value, exchange.PublicName, exchange.InternalName);
        if (!rewritten.empty())
            line = std::move(rewritten);
        exchange.ResponseHeaderEnded = IsEmptyLine(line);
        return SendData(exchange.Client, line.data(), static_cast<int>(line.size())) != 0;
    });
    return nextRequest ? 1 : 0;
}

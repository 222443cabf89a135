/*
 * Answers HTTP requests over a service's socket calls, with all state in the caller's maps and the
 * connection slot. HTTPReadRequest fills the header and query maps line by line, and HTTPServeFile
 * then picks a download, the test page, an upload or the XML echo from the method, the URL and the
 * parameters. Bodies must match the Content-Length sent or received to the byte, because the
 * connection is kept alive and the next request follows directly. The helpers pass failure upward
 * as 0, false, -1 or an empty name, and the upload checks all of these before it creates a file.
 */
#include "core/HttpFileServer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/MarkupEscape.h"
#include "core/ProgramHelpers.h"
#include "core/ServiceBasic.h"
#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "platform/FileSearch.h"

namespace {

constexpr int kLineBytes = 4096;
constexpr std::size_t kBlockBytes = 65536;
// The trailer after an upload's data, boundary lines not counted: "\r\n", "\r\n",
// the submit part's disposition (45), "\r\n", "\r\n", "Submit", "\r\n", "--", "\r\n".
constexpr std::int64_t kTrailerFixedBytes = 65;
// The line end after the data, the boundary, the disposition, the empty line, "Submit" and the
// closing boundary. Their six line ends (12), the disposition (45), "Submit" (6) and the final
// "--" (2) make the 65 bytes above.
constexpr int kTrailerLines = 6;

// Takes line breaks off both ends and leaves those inside the line alone.
std::string StripLineEnds(std::string_view line)
{
    std::size_t start = 0, end = line.size();
    while (start < end && (line[start] == '\r' || line[start] == '\n'))
        ++start;
    while (end > start && (line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    return std::string(line.substr(start, end - start));
}

// A run of blanks or tabs counts as one separator, so no empty word is returned and leading blanks
// do not shift the word positions StoreRequestLine relies on.
std::vector<std::string> SplitWords(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(Trim(line.substr(start, i - start)));
    }
    return words;
}

// Pieces without '=' are dropped, while an empty value is kept: "a=1&b&c=" stores a as "1" and c
// as "". Splitting comes before decoding, so an encoded '&' or '=' stays part of its key or value.
void ReadRequestQuery(std::string_view query, CMapStringToString& map)
{
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (!piece.empty() && equals != std::string_view::npos)
            map.SetAt(UrlDecode(piece.substr(0, equals)), UrlDecode(piece.substr(equals + 1)));
        // After the last piece this is size + 1, which ends the loop; an empty query takes one
        // pass and stores nothing.
        start = end + 1;
    }
}

// "GET /a?x=1 HTTP/1.1" stores Method "GET", Url "/a" and Http-Version "HTTP/1.1", and puts x =
// "1" into query. Words after the third are ignored. The path is kept as received; only the query
// is decoded.
bool StoreRequestLine(std::string_view line, CMapStringToString& header, CMapStringToString& query)
{
    const std::vector<std::string> words = SplitWords(line);
    if (words.size() < 3)
        return false;
    std::string url = words[1];
    header.SetAt("Method", words[0]);
    header.SetAt("Http-Version", words[2]);
    const std::size_t mark = url.find('?');
    if (mark != std::string::npos) {
        ReadRequestQuery(std::string_view(url).substr(mark + 1), query);
        url.resize(mark);
    }
    header.SetAt("Url", url);
    return true;
}

// Splits at the first colon after the name, so "Host: a:80" keeps "a:80" as its value. Leading
// colons are skipped, and a line without a colon becomes a name with an empty value. An empty line
// stores nothing and is accepted; a line of colons fails the request.
bool StoreHeaderLine(std::string_view line, CMapStringToString& header)
{
    const std::size_t nameStart = line.find_first_not_of(':');
    if (nameStart == std::string_view::npos)
        return line.empty(); // nothing but colons
    const std::size_t colon = line.find(':', nameStart);
    if (colon == std::string_view::npos) {
        header.SetAt(Trim(line.substr(nameStart)), "");
        return true;
    }
    header.SetAt(Trim(line.substr(nameStart, colon - nameStart)), Trim(line.substr(colon + 1)));
    return true;
}

int SendString(CServiceBasic& service, ConnectionSlot* slot, const std::string& text)
{
    return service.SendData(slot->Socket, text.data(), static_cast<int>(text.size()));
}

// Sends size bytes of the file in 64 KB blocks; 0 when it cannot be read that far.
int SendFileBody(CServiceBasic& service, ConnectionSlot* slot, const std::string& path,
                 std::uint64_t size)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    std::vector<char> block(kBlockBytes);
    std::uint64_t sent = 0;
    // The size was announced in Content-Length beforehand, so exactly that many bytes must go out.
    // A file that has grown since is cut at size, and one that has shrunk ends in a read of 0
    // bytes and a result of 0. For 70000 bytes the blocks are 65536 and 4464.
    while (sent < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - sent));
        in.read(block.data(), static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            return 0;
        if (!service.SendData(slot->Socket, block.data(), static_cast<int>(got)))
            return 0;
        // Counts what was read, not what was wanted, so a short read is followed by another for
        // the rest.
        sent += static_cast<std::uint64_t>(got);
    }
    return 1;
}

std::string SizeText(std::uint64_t size)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, size);
    return text;
}

// The URL is appended to root as it stands, with no separator added. Two dots anywhere in the
// joined path refuse it, in root as well as in the URL, and so does a name like "a..b". Refusals
// come before the header, so nothing has been sent by then.
int Download(CServiceBasic& service, ConnectionSlot* slot, const std::string& root,
             const std::string& url)
{
    const std::string path = root + url;
    if (path.find("..") != std::string::npos)
        return 0;
    platform::FoundFile found;
    if (!platform::FindFirstFile(path, found) || found.IsDirectory)
        return 0;
    // Size, name and path come from the same search result, which keeps the announced length and
    // the body that follows in step.
    const std::string header = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: "
                               "Keep-Alive\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Length: " +
                               SizeText(found.Size) +
                               "\r\nContent-Disposition: attachment; filename=\"" +
                               QuotedHeaderFileName(found.Name) + "\"\r\n\r\n";
    if (!SendString(service, slot, header))
        return 0;
    return SendFileBody(service, slot, found.Path, found.Size);
}

// 1 sent, 0 a read failed, -1 there is no test page to send.
int SendTestPage(CServiceBasic& service, ConnectionSlot* slot)
{
    platform::FoundFile found;
    const std::string path = AppFile("test.htm");
    // Told apart from a failed send, because HTTPServeFile may still answer with the echo while
    // nothing has gone out.
    if (!platform::FindFirstFile(path, found) || found.IsDirectory)
        return -1;
    const std::string header = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: "
                               "text/html; charset=utf-8\r\nContent-Length: " +
                               SizeText(found.Size) + "\r\n\r\n";
    if (!SendString(service, slot, header))
        return 0;
    return SendFileBody(service, slot, found.Path, found.Size);
}

// Accepts digits only, with surrounding blanks trimmed, so a sign fails. The 18-digit bound keeps
// the sum below the 64-bit limit of about 9.2e18, so the loop needs no overflow test. On a false
// result value may hold the digits read so far.
bool ReadDecimal64(std::string_view text, std::int64_t& value)
{
    text = TrimView(text);
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Reads the four lines before the data, derives the data length from Content-Length, writes that
// many bytes and reads off the trailer. It sends no response itself. An existing file of the same
// name is emptied on opening.
int Upload(CServiceBasic& service, ConnectionSlot* slot, const CMapStringToString& header,
           const std::string& root)
{
    std::vector<char> buffer(kBlockBytes);
    std::string lines[4];
    std::int64_t lineBytes = 0;
    for (std::string& line : lines) {
        if (!service.ReadLine(slot->Socket, buffer.data(), static_cast<int>(buffer.size())))
            return 0;
        line.assign(buffer.data());
        // Counted with their line ends, before any stripping, since Content-Length covers those
        // bytes too.
        lineBytes += static_cast<std::int64_t>(line.size());
    }
    const std::string boundary = StripLineEnds(lines[0]);
    const std::string name = UploadFileName(lines[1]);
    if (name.empty())
        return 0;
    const std::string path = root + HTTPMapValue(header, "Url") + name;
    if (path.find("..") != std::string::npos)
        return 0;
    // Refused before the file is created: a missing or too small length would otherwise have
    // the rest of the connection written into it.
    std::int64_t contentLength = 0;
    if (!ReadDecimal64(HTTPMapValue(header, "Content-Length"), contentLength))
        return 0;
    // The boundary goes in without its line end, as the fixed trailer bytes already include the
    // line ends.
    std::int64_t remaining = UploadDataLength(contentLength, lineBytes, boundary.size());
    if (remaining < 0)
        return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return 0;
    while (remaining > 0) {
        int length = static_cast<int>(std::min<std::int64_t>(kBlockBytes, remaining));
        // The write below takes length bytes from the buffer, so the whole block has to be there
        // and not just the first part to arrive.
        if (!service.RecvData(slot->Socket, buffer.data(), length, RECV_WAITALL))
            return 0; // what was written stays
        out.write(buffer.data(), length);
        if (!out)
            return 0;
        remaining -= length;
    }
    out.close();
    // Takes the trailer off the connection, so that the next HTTPReadRequest starts at a request
    // line. The data is already written, so the results of these reads do not change the outcome.
    for (int i = 0; i < kTrailerLines; ++i)
        service.ReadLine(slot->Socket, buffer.data(), static_cast<int>(buffer.size()));
    return 1;
}

} // namespace

std::string HTTPMapValue(const CMapStringToString& map, std::string_view key)
{
    std::string value;
    if (map.IsEmpty() || !map.Lookup(key, value))
        return {};
    return value;
}

// An empty header map is the sign that the request line is still to come, which is why both maps
// are cleared first. Once it is stored, each line is a header line until the empty line ends the
// head.
int HTTPReadRequest(CServiceBasic& service, ConnectionSlot* slot, CMapStringToString& header,
                    CMapStringToString& query)
{
    header.RemoveAll();
    query.RemoveAll();
    std::vector<char> buffer(kLineBytes);
    while (service.IsRunning() && slot->IsActive()) {
        if (!service.ReadLine(slot->Socket, buffer.data(), kLineBytes))
            return 0;
        if (std::strcmp(buffer.data(), "\r\n") == 0) {
            if (!header.IsEmpty())
                return 1;
            continue; // empty lines before the request line
        }
        const std::string line = StripLineEnds(AnsiToText(buffer.data()));
        const bool stored = header.IsEmpty() ? StoreRequestLine(line, header, query)
                                             : StoreHeaderLine(line, header);
        // Tested after storing: 100 entries pass and the 101st fails, which bounds what one client
        // can make the map hold.
        if (!stored || header.GetCount() > HTTP_MAX_REQUEST_ENTRIES)
            return 0;
    }
    return 1;
}

// The order of the cases matters. A GET with a root is a download and ends here even when it
// fails; the test page is tried only without a root. Whatever is left, a finished upload included,
// gets the echo if asked for, and otherwise returns 1 with nothing sent.
int HTTPServeFile(CServiceBasic& service, ConnectionSlot* slot, const CMapStringToString& header,
                  const CMapStringToString& params, int echo)
{
    const std::string method = HTTPMapValue(header, "Method");
    const std::string root = HTTPMapValue(params, HTTP_ROOT_PATH);
    const std::string url = HTTPMapValue(header, "Url");
    if (EqualsNoCase(method, "Get") && !root.empty())
        return Download(service, slot, root, url);
    if (EqualsNoCase(method, "Get") && params.GetCount() <= 1 && url == "/") {
        // A result of -1 falls through to the echo below.
        const int sent = SendTestPage(service, slot);
        if (sent >= 0)
            return sent;
    }
    if (EqualsNoCase(method, "Post") && !root.empty() && !Upload(service, slot, header, root))
        return 0;
    if (!echo)
        return 1;
    return HTTPSendXmlEcho(service, slot, header, params, 0);
}

std::string BuildXmlEcho(const CMapStringToString& first, const CMapStringToString& second)
{
    std::string xml = "<?xml version=\"1.0\"?><root>";
    for (const CMapStringToString* map : {&first, &second})
        for (const auto& [key, value] : *map)
            xml += "<" + XmlElementName(key) + " value=\"" + EscapeHtml(value) + "\" />";
    return xml + "</root>";
}

int HTTPSendXmlEcho(CServiceBasic& service, ConnectionSlot* slot, const CMapStringToString& first,
                    const CMapStringToString& second, int extra)
{
    // Converted before it is measured, because Content-Length counts bytes: an "é" in a value adds
    // two. The extra bytes are only announced here, and the client waits for them until the caller
    // sends them.
    const std::string xml = TextToUtf8(BuildXmlEcho(first, second));
    const std::uint64_t length =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(xml.size()) + extra);
    SendString(service, slot,
               "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/xml; "
               "charset=utf-8\r\nContent-Length: " +
                   SizeText(length) + "\r\n\r\n");
    SendString(service, slot, xml);
    return 1;
}

int HTTPSendSpaces(CServiceBasic& service, ConnectionSlot* slot, int count)
{
    for (int i = 0; i < count; ++i)
        service.SendData(slot->Socket, " ", 1);
    return 1;
}

// More lenient than ReadRequestQuery: a piece without '=' is kept with an empty value, and
// repeated separators are skipped. "&&a==1=x&b" gives a = "1" and b = "", the text from the third
// '=' on being dropped.
void HTTPParseQuery(std::string_view text, CMapStringToString& map)
{
    std::string clean(text);
    // Each search starts from the beginning, so a pair that forms when another is removed goes
    // too.
    for (std::size_t at; (at = clean.find("\r\n")) != std::string::npos;)
        clean.erase(at, 2);
    map.RemoveAll();
    std::size_t start = clean.find_first_not_of('&');
    while (start != std::string::npos) {
        const std::size_t end = clean.find('&', start);
        const std::string piece =
            clean.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Words at '=': leading '=' skipped, the first word the key, the second the value.
        const std::size_t keyStart = piece.find_first_not_of('=');
        if (keyStart != std::string::npos) {
            const std::size_t keyEnd = piece.find('=', keyStart);
            std::string value;
            if (keyEnd != std::string::npos) {
                const std::size_t valueStart = piece.find_first_not_of('=', keyEnd);
                // Without a further '=' the count becomes a very large number, which substr cuts
                // to the end of the piece.
                if (valueStart != std::string::npos)
                    value = piece.substr(valueStart, piece.find('=', valueStart) - valueStart);
            }
            map.SetAt(
                UrlDecode(piece.substr(keyStart, keyEnd == std::string::npos ? std::string::npos
                                                                             : keyEnd - keyStart)),
                UrlDecode(value));
        }
        start = end == std::string::npos ? end : clean.find_first_not_of('&', end);
    }
}

std::string HTTPBuildQuery(const CMapStringToString& map)
{
    std::string query;
    for (const auto& [key, value] : map)
        query += "&" + UrlEncode(key) + "=" + UrlEncode(value);
    // Every pair was added with a leading '&', so the first one is taken off; an empty map gives
    // an empty string.
    return query.empty() ? query : query.substr(1);
}

// With a length of 1000, part lines of 200 bytes and a boundary of 40, the overhead is 200 + 80 +
// 65 = 345 and the data 655 bytes. A length of exactly 345 gives 0, an empty file; 344 gives -1.
std::int64_t UploadDataLength(std::int64_t contentLength, std::int64_t partLineBytes,
                              std::size_t boundaryLength)
{
    const std::int64_t overhead =
        partLineBytes + 2 * static_cast<std::int64_t>(boundaryLength) + kTrailerFixedBytes;
    if (contentLength < overhead)
        return -1;
    return contentLength - overhead;
}

std::string UploadFileName(std::string_view partHeader)
{
    const std::string_view key = "filename=\"";
    const std::size_t start = partHeader.find(key);
    if (start == std::string_view::npos)
        return {};
    const std::size_t nameStart = start + key.size();
    // Searches from the end, so quotes inside the name stay in it. When the closing quote is
    // missing, this finds the opening one, which lies before nameStart, and the name counts as
    // absent.
    const std::size_t quote = partHeader.rfind('"');
    if (quote == std::string_view::npos || quote < nameStart)
        return {};
    std::string_view name = partHeader.substr(nameStart, quote - nameStart);
    // Some clients send a full path: "C:\dir\a.txt" becomes "a.txt". A name that ends in a
    // separator becomes empty and is refused below.
    const std::size_t separator = name.find_last_of("\\/");
    if (separator != std::string_view::npos)
        name = name.substr(separator + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    return BytesToText(name);
}

std::string QuotedHeaderFileName(std::string_view name)
{
    std::string out;
    for (char c : name) {
        // A line break would end the header line, and the rest of the name would be read as a
        // header of its own.
        if (c == '\r' || c == '\n')
            continue;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

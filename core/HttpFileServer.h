#pragma once
// Routines with which a service answers plain HTTP requests on one of its connections: read a
// request into maps, send a file as a download, store a file uploaded from an HTML form, send
// the test page, echo a request as XML, and code query strings. They keep no state; every
// failure is a result of 0 with nothing more sent, and the caller closes the connection.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ConnectionSlot.h"
#include "core/MapStringToString.h"

class CServiceBasic;

// Entries of the header map that a request head may make, the request line's three included.
inline constexpr std::size_t HTTP_MAX_REQUEST_ENTRIES = 100;
// The parameter that names the folder files are served from and uploaded into.
inline constexpr const char* HTTP_ROOT_PATH = "Root-Path";

// Reads a request head: "Method", "Url" (without its query) and "Http-Version", then one entry
// per header line, into header; the query's parameters (URL-decoded) into query. 1 read, 0 not.
int HTTPReadRequest(CServiceBasic& service, ConnectionSlot* slot, CMapStringToString& header,
                    CMapStringToString& query);
// Answers a request read by HTTPReadRequest: a download or an upload under params' "Root-Path",
// the test page, or (echo set) the XML echo of header and params. 1 answered (or nothing to
// answer), 0 failed.
int HTTPServeFile(CServiceBasic& service, ConnectionSlot* slot, const CMapStringToString& header,
                  const CMapStringToString& params, int echo);
// Sends both maps as one XML document; Content-Length counts extra bytes more, which the caller
// sends right after (HTTPSendSpaces). Always 1.
int HTTPSendXmlEcho(CServiceBasic& service, ConnectionSlot* slot, const CMapStringToString& first,
                    const CMapStringToString& second, int extra);
// Sends count blanks, one send each. Always 1.
int HTTPSendSpaces(CServiceBasic& service, ConnectionSlot* slot, int count);

std::string HTTPMapValue(const CMapStringToString& map, std::string_view key);
void HTTPParseQuery(std::string_view text, CMapStringToString& map);
std::string HTTPBuildQuery(const CMapStringToString& map);

// The XML echo document: an element per entry, values escaped, keys made valid names.
std::string BuildXmlEcho(const CMapStringToString& first, const CMapStringToString& second);
// The length of an uploaded file's data: contentLength less the bytes of the four part lines
// before it and the trailer after it (2 x boundary + 65). -1 when nothing would be left.
std::int64_t UploadDataLength(std::int64_t contentLength, std::int64_t partLineBytes,
                              std::size_t boundaryLength);
// The file name of an upload part header ('filename="..."'), without any folder (either
// separator); empty when there is none or it is "." or "..".
std::string UploadFileName(std::string_view partHeader);
// A file name for a quoted header parameter: '"' and '\' escaped, line breaks removed.
std::string QuotedHeaderFileName(std::string_view name);

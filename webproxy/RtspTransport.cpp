#include "webproxy/RtspTransport.h"

#include <algorithm>

#include "platform/AsciiText.h"
#include "webproxy/RequestParsing.h"

namespace {

constexpr std::string_view ClientPortKey = "client_port=";
constexpr std::string_view ServerPortKey = "server_port=";

std::vector<std::string_view> SplitParts(std::string_view value)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = value.find(';', start);
        parts.push_back(TrimView(value.substr(start, end - start)));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The decimal number right after the key, up to the first non-digit; 0 when there is none or
// it is no usable port (a pair needs the port above it too).
int PortAfterKey(std::string_view part, std::string_view key)
{
    int port = 0;
    for (char c : part.substr(key.size())) {
        if (c < '0' || c > '9') {
            break;
        }
        port = port * 10 + (c - '0');
        if (port > 65534) {
            return 0;
        }
    }
    return port;
}

std::string PortPair(std::string_view key, int port)
{
    return std::string(key) + std::to_string(port) + "-" + std::to_string(port + 1);
}

// Every occurrence of from in text becomes to (text after a replacement is not looked at again).
void ReplaceAll(std::string& text, std::string_view from, const std::string& to)
{
    if (from.empty()) {
        return;
    }
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

int IsUdpTransport(std::string_view firstPart)
{
    const std::string lower = ToLowerAscii(firstPart);
    if (lower.find("udp") != std::string::npos) {
        return 1;
    }
    // "transport/profile" without a lower transport is UDP by the protocol's own default.
    return std::count(lower.begin(), lower.end(), '/') == 1 ? 1 : 0;
}

int RewriteSetupRequestTransport(std::vector<std::string>& lines, int relayPort, int& clientPort)
{
    std::string value;
    const int index = FindHeader(lines, "transport", value);
    if (index < 0) {
        return 0;
    }
    const std::vector<std::string_view> parts = SplitParts(value);
    if (!IsUdpTransport(parts.front())) {
        return 0;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!StartsWithNoCase(parts[i], ClientPortKey)) {
            continue;
        }
        clientPort = PortAfterKey(parts[i], ClientPortKey);
        std::string rewritten = value;
        ReplaceAll(rewritten, parts[i], PortPair(ClientPortKey, relayPort));
        lines[static_cast<std::size_t>(index)] = "Transport: " + rewritten + "\r\n";
        return 1;
    }
    return 0;
}

int RewriteSetupReplyTransport(std::string& line, int clientSidePort, int clientPort,
                               int& serverPort)
{
    std::string value;
    if (!GetHeaderValue(line, "transport", value)) {
        return 0;
    }
    const std::vector<std::string_view> parts = SplitParts(value);
    if (!IsUdpTransport(parts.front())) {
        return 0;
    }
    // The value is a copy: replacing in the line leaves the parts readable.
    const std::size_t colon = line.find(':') + 1;
    std::string head = line.substr(0, colon);
    std::string tail = line.substr(colon);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (StartsWithNoCase(parts[i], ServerPortKey)) {
            serverPort = PortAfterKey(parts[i], ServerPortKey);
            ReplaceAll(tail, parts[i], PortPair(ServerPortKey, clientSidePort));
        } else if (StartsWithNoCase(parts[i], ClientPortKey)) {
            ReplaceAll(tail, parts[i], PortPair(ClientPortKey, clientPort));
        }
    }
    line = head + tail;
    return 1;
}

// The HTTP request header as a client sends it: the header reader over a socket, then the
// request-line parser and the framing judge on what it read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ServiceBasic.h"
#include "webproxy/HttpHeaderReader.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestFraming.h"
#include "webproxy/RequestParsing.h"

namespace {

class ReadingService : public CServiceBasic {
public:
    ReadingService() { Running = 1; }
    int HandleConnection(ConnectionSlot*) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ReadingService service;
    int pair[2];
    if (size > 200000 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    int buffer = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::write(pair[0], data, size) != static_cast<ssize_t>(size)) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    ::close(pair[0]); // the client's close ends the last header

    for (int request = 0; request < 8; ++request) {
        HeaderReadOptions options;
        options.End = HeaderEnd::AfterLeadingBlanks;
        options.MaxLines = MaxRequestHeaderLines + 1;
        options.MaxBytes = MaxHeaderBlockBytes;
        CHttpHeaderReader reader(service, pair[1], options);
        std::vector<std::string> lines;
        std::string line;
        std::size_t bytes = 0;
        bool complete = false;
        while (reader.ReadLine(line) == LINE_READ) {
            if (IsEmptyLine(line) && lines.empty())
                continue;
            bytes += line.size();
            lines.push_back(line);
            if (IsEmptyLine(line)) {
                complete = true;
                break;
            }
            if (lines.size() > MaxRequestHeaderLines || bytes > MaxHeaderBlockBytes)
                break;
        }
        if (!complete)
            break;
        std::string host;
        int port = 0;
        std::string target = lines.front();
        ParseRequestLine(target, host, port);
        RequestFraming framing;
        if (JudgeRequestFraming(lines, framing) && framing.BodyLength > 0 && !framing.Chunked)
            DropHttpBody(service, pair[1], framing.BodyLength, false);
        else if (framing.Chunked)
            DropHttpBody(service, pair[1], 0, true);
    }
    ::close(pair[1]);
    return 0;
}

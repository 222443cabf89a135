#include "webproxy/HttpHeaderReader.h"

#include <algorithm>
#include <cstring>

namespace {

// What one toolkit line read looks at: a line whose LF lies further on is read in pieces.
constexpr std::size_t kPieceBytes = 4093;

// The line without its LF and without a CR just before it.
std::size_t ContentLength(const char* line, std::size_t lengthWithLf)
{
    std::size_t content = lengthWithLf - 1;
    if (content > 0 && line[content - 1] == '\r') {
        --content;
    }
    return content;
}

} // namespace

CHttpHeaderReader::CHttpHeaderReader(CServiceBasic& service, SOCKET s,
                                     const HeaderReadOptions& options)
    : service_(service), s_(s), options_(options),
      sawLine_(options.End == HeaderEnd::FirstEmptyLine)
{
}

std::size_t CHttpHeaderReader::PlainLineLength(const char* data, std::size_t available)
{
    const std::size_t searched = std::min(available, kPieceBytes);
    const auto* lf = static_cast<const char*>(std::memchr(data, '\n', searched));
    if (!lf) {
        return 0; // a CR-only line end, a long line or one still arriving
    }
    const auto length = static_cast<std::size_t>(lf - data);
    if (std::memchr(data, '\0', length)) {
        return 0;
    }
    return length + 1;
}

bool CHttpHeaderReader::TakeLines(int& result)
{
    const bool callersWindow = options_.Window && options_.WindowSize > 0;
    const std::size_t windowSize =
        callersWindow ? std::min(WindowBytes, options_.WindowSize) : WindowBytes;
    if (!window_) {
        if (!callersWindow) {
            ownWindow_ = std::make_unique_for_overwrite<char[]>(WindowBytes);
        }
        window_ = callersWindow ? options_.Window : ownWindow_.get();
    }
    if (firstLook_ && options_.WaitFirst) {
        service_.PollReadable(s_);
    }
    firstLook_ = false;

    int length = static_cast<int>(windowSize);
    if (!service_.RecvData(s_, window_, length, RECV_PEEK)) {
        result = LINE_FAILED;
        return false;
    }
    const auto available = static_cast<std::size_t>(length);
    std::size_t end = 0;
    while (end < available && linesTaken_ < options_.MaxLines) {
        const std::size_t lineLength = PlainLineLength(window_ + end, available - end);
        if (lineLength == 0) {
            break;
        }
        const std::size_t content = ContentLength(window_ + end, lineLength);
        if (content + 2 > options_.MaxBytes - bytesTaken_) {
            break;
        }
        ++linesTaken_;
        bytesTaken_ += content + 2;
        end += lineLength;
        if (content == 0 && sawLine_) {
            lineByLine_ = true; // the header's end: nothing more is taken ahead
            endTaken_ = true;
            break;
        }
        if (content != 0 || options_.End == HeaderEnd::AfterStatusLine) {
            sawLine_ = true;
        }
    }
    if (end == 0) {
        lineByLine_ = true;
        return false;
    }
    int want = static_cast<int>(end);
    if (!service_.RecvData(s_, window_, want, RECV_WAITALL)) {
        result = LINE_FAILED;
        return false;
    }
    cursor_ = 0;
    taken_ = end;
    peeked_ = available;
    return true;
}

int CHttpHeaderReader::ReadLine(std::string& line)
{
    if (!HasTakenLines() && !lineByLine_) {
        int result = LINE_READ;
        if (!TakeLines(result) && result == LINE_FAILED) {
            line.clear();
            return LINE_FAILED;
        }
    }
    if (!HasTakenLines()) {
        return ReadHttpLine(service_, s_, line);
    }
    if (!service_.IsRunning()) {
        line.clear();
        return LINE_FAILED;
    }
    const char* start = window_ + cursor_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', taken_ - cursor_));
    const auto lineLength = static_cast<std::size_t>(lf - start) + 1;
    line.assign(start, ContentLength(start, lineLength));
    line += "\r\n";
    cursor_ += lineLength;
    return LINE_READ;
}

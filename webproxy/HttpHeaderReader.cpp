#include "webproxy/HttpHeaderReader.h"

#include <algorithm>
#include <cstring>

namespace {

// What one toolkit line read looks at: a line whose LF lies further on is read in pieces.
constexpr std::size_t kPieceBytes = 4093;

// The first wait for an answer: as long as a toolkit poll's (the reads after it wait on).
constexpr int AnswerWaitMs = 1000;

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
    : m_service(service), m_s(s), m_options(options),
      m_sawLine(options.End == HeaderEnd::FirstEmptyLine)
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
    const bool callersWindow = m_options.Window && m_options.WindowSize > 0;
    const std::size_t windowSize =
        callersWindow ? std::min(WindowBytes, m_options.WindowSize) : WindowBytes;
    if (!m_window) {
        if (!callersWindow) {
            m_ownWindow = std::make_unique_for_overwrite<char[]>(WindowBytes);
        }
        m_window = callersWindow ? m_options.Window : m_ownWindow.get();
    }
    if (m_firstLook && m_options.WaitFirst) {
        m_service.WaitForAnswer(m_s, AnswerWaitMs);
    }
    m_firstLook = false;

    int length = static_cast<int>(windowSize);
    if (!m_service.RecvData(m_s, m_window, length, RECV_PEEK)) {
        result = LINE_FAILED;
        return false;
    }
    const auto available = static_cast<std::size_t>(length);
    std::size_t end = 0;
    while (end < available && m_linesTaken < m_options.MaxLines) {
        const std::size_t lineLength = PlainLineLength(m_window + end, available - end);
        if (lineLength == 0) {
            break;
        }
        const std::size_t content = ContentLength(m_window + end, lineLength);
        if (content + 2 > m_options.MaxBytes - m_bytesTaken) {
            break;
        }
        ++m_linesTaken;
        m_bytesTaken += content + 2;
        end += lineLength;
        if (content == 0 && m_sawLine) {
            m_lineByLine = true; // the header's end: nothing more is taken ahead
            m_endTaken = true;
            break;
        }
        if (content != 0 || m_options.End == HeaderEnd::AfterStatusLine) {
            m_sawLine = true;
        }
    }
    if (end == 0) {
        m_lineByLine = true;
        return false;
    }
    if (m_options.DeferTake && m_endTaken) {
        m_takeLater = end; // the lines are in the window; TakeHeader reads them off
    } else {
        int want = static_cast<int>(end);
        if (!m_service.RecvData(m_s, m_window, want, RECV_WAITALL)) {
            result = LINE_FAILED;
            return false;
        }
    }
    m_cursor = 0;
    m_taken = end;
    m_peeked = available;
    return true;
}

long CHttpHeaderReader::TakeHeader(std::size_t behind)
{
    if (m_takeLater == 0) {
        return 0;
    }
    const std::size_t extra = std::min(behind, m_peeked - m_taken);
    int want = static_cast<int>(m_takeLater + extra);
    m_takeLater = 0;
    // The bytes were peeked into the window already: the read finds them there and copies
    // the same bytes over them.
    if (!m_service.RecvData(m_s, m_window, want, RECV_WAITALL)) {
        return -1;
    }
    return static_cast<long>(extra);
}

int CHttpHeaderReader::ReadLine(std::string& line)
{
    if (!HasTakenLines() && !m_lineByLine) {
        int result = LINE_READ;
        if (!TakeLines(result) && result == LINE_FAILED) {
            line.clear();
            return LINE_FAILED;
        }
    }
    if (!HasTakenLines()) {
        return ReadHttpLine(m_service, m_s, line);
    }
    if (!m_service.IsRunning()) {
        line.clear();
        return LINE_FAILED;
    }
    const char* start = m_window + m_cursor;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', m_taken - m_cursor));
    const auto lineLength = static_cast<std::size_t>(lf - start) + 1;
    line.assign(start, ContentLength(start, lineLength));
    line += "\r\n";
    m_cursor += lineLength;
    return LINE_READ;
}

/*
 * Cuts the byte stream of one socket into lines and gathers lines into decoded text blocks.
 * ReadLine serves from m_buffer first and receives more only when no whole line is there;
 * ReadTextBlock feeds its lines to a TextBlockDecoder. Bytes behind a line stay in m_buffer for
 * the next call, so one socket needs one reader for its whole life.
 */
#include "core/ControlLineReader.h"

#include "core/ControlProtocol.h"
#include "platform/Socket.h"

#include <chrono>

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ControlLineReader::Result ControlLineReader::ReadLine(std::string& line,
                                                      const std::function<bool()>& keepWaiting,
                                                      int timeoutMs)
{
    long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    for (;;) {
        // Buffered lines come before the stop and time checks, so they are returned even with
        // timeoutMs 0.
        size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            size_t length = end;
            if (length > 0 && m_buffer[length - 1] == '\r')
                --length;
            line.assign(m_buffer, 0, length);
            m_buffer.erase(0, end + 1);
            return LINE;
        }
        // Tested only while no LF is buffered, so m_buffer holds at most CONTROL_MAX_LINE plus one
        // 4096-byte chunk.
        if (m_buffer.size() > CONTROL_MAX_LINE)
            return TOO_LONG;
        if (keepWaiting && !keepWaiting())
            return STOPPED;
        // A limit of 2500 ms is waited out as about 1000, 1000 and 500, with keepWaiting asked
        // before each.
        int wait = 1000;
        if (deadline >= 0) {
            long long left = deadline - NowMs();
            if (left <= 0)
                return STOPPED;
            if (left < wait)
                wait = static_cast<int>(left);
        }
        int ready = SocketWaitReadable(m_fd, wait);
        if (ready < 0)
            return CLOSED;
        if (ready == 0)
            continue;
        char chunk[4096];
        long n = SocketRecv(m_fd, chunk, sizeof chunk, false); // retries signals itself
        if (n <= 0)
            return CLOSED;
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

ControlLineReader::Result ControlLineReader::ReadTextBlock(std::string& text,
                                                           const std::function<bool()>& keepWaiting,
                                                           int timeoutMs)
{
    long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    TextBlockDecoder decoder;
    std::string line;
    for (;;) {
        int left = -1;
        if (deadline >= 0) {
            // The limit covers the whole block, so a peer sending line by line cannot stretch it.
            left = static_cast<int>(deadline - NowMs());
            if (left <= 0)
                return STOPPED;
        }
        Result r = ReadLine(line, keepWaiting, left);
        if (r != LINE)
            return r;
        int taken = decoder.AddLine(line);
        // The rest of the block is still unread here, so the next ReadLine would return text as if
        // it were a message line.
        if (taken < 0)
            return TOO_LONG;
        if (taken == 0) {
            text = decoder.Text();
            return LINE;
        }
    }
}

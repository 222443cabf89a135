#pragma once
// Reads the lines of the control channel from a socket. A line ends at LF (a CR before it is
// dropped); it is never handed out in pieces, so a long text line cannot turn into a "." line.
// Every wait is a poll of at most 1 s that asks keepWaiting whether to go on.
#include <functional>
#include <string>

class ControlLineReader {
public:
    enum Result : int {
        LINE = 1,      // a line is ready
        CLOSED = 0,    // peer closed or socket error
        STOPPED = -1,  // keepWaiting said no, or the time limit passed
        TOO_LONG = -2, // a line or text beyond the channel's bounds
    };

    explicit ControlLineReader(int fd) : m_fd(fd) {}

    // timeoutMs < 0: no limit besides keepWaiting.
    Result ReadLine(std::string& line, const std::function<bool()>& keepWaiting,
                    int timeoutMs = -1);
    // Reads a text block up to its "." line and decodes it.
    Result ReadTextBlock(std::string& text, const std::function<bool()>& keepWaiting,
                         int timeoutMs = -1);

private:
    int m_fd;
    std::string m_buffer;
};

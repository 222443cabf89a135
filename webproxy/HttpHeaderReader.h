#pragma once
// Reads the lines of one HTTP header block with as few socket reads as possible: what has
// arrived is peeked once, and the run of plain lines at its start (each ending with an LF
// within one toolkit piece, no NUL) is taken off the socket with one read, never past the
// block's empty line. Lines of any other shape, and those after a read that found none, come
// from ReadHttpLine one by one, so every line comes back exactly as ReadHttpLine returns it.
//
// Lives while one header is read; the bytes after the header (a body, the next request) stay
// in the socket for whoever reads them next.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/ServiceBasic.h"
#include "webproxy/HttpLines.h"

// Which empty line ends the block.
enum class HeaderEnd {
    FirstEmptyLine,     // a response header, a trailer, the rest of a started request
    AfterStatusLine,    // the first line is a status line even when empty
    AfterLeadingBlanks, // a request: empty lines before its first line are skipped
};

struct HeaderReadOptions {
    HeaderEnd End = HeaderEnd::FirstEmptyLine;
    // Most lines, and most bytes (lines with their "\r\n"), taken ahead of the caller: at most
    // what the caller reads before it gives up, so that a refused header is not read further.
    std::size_t MaxLines = std::numeric_limits<std::size_t>::max();
    std::size_t MaxBytes = std::numeric_limits<std::size_t>::max();
    // The header is usually not there yet (an answer to a request just sent): wait before
    // the first look instead of trying and then waiting.
    bool WaitFirst = false;
    // A free buffer of the caller to peek into (else one is allocated at the first look).
    char* Window = nullptr;
    std::size_t WindowSize = 0;
    // When the whole header came in the first look, its lines are handed out from the window
    // and nothing is read off the socket until the caller's TakeHeader, which takes the header
    // together with bytes behind it in one read.
    bool DeferTake = false;
};

class CHttpHeaderReader {
public:
    CHttpHeaderReader(CServiceBasic& service, SOCKET s, const HeaderReadOptions& options = {});
    CHttpHeaderReader(const CHttpHeaderReader&) = delete;
    CHttpHeaderReader& operator=(const CHttpHeaderReader&) = delete;

    // The next line with its "\r\n"; results as ReadHttpLine.
    int ReadLine(std::string& line);
    // Lines already taken off the socket and not handed out yet.
    bool HasTakenLines() const { return m_cursor < m_taken; }
    // The header's end was taken in one read and bytes behind it had arrived already: the next
    // read of the socket does not wait.
    bool BytesFollowHeader() const { return m_endTaken && m_peeked > m_taken; }
    // After the header's last line (DeferTake): takes a header that is still on the socket off
    // it, with at most behind of the bytes that had arrived behind it, which then lie in the
    // window from HeaderBytes() on. Bytes behind taken (0 when the header had been read
    // already), or -1 when the read failed or the service stopped.
    long TakeHeader(std::size_t behind);
    // The header's bytes as they came, at the window's start, when it was read in one piece.
    std::size_t HeaderBytes() const { return m_taken; }

    // Bytes looked at by one peek at most.
    static constexpr std::size_t WindowBytes = 16 * 1024;

private:
    // Peeks and takes the plain lines at the start. false when none could be taken.
    bool TakeLines(int& result);
    // Length of the plain line at data[0, available), its LF included; 0 when it is not one.
    static std::size_t PlainLineLength(const char* data, std::size_t available);

    CServiceBasic& m_service;
    SOCKET m_s;
    HeaderReadOptions m_options;
    std::unique_ptr<char[]> m_ownWindow;
    char* m_window = nullptr;
    std::size_t m_cursor = 0; // next line to hand out in m_window
    std::size_t m_taken = 0;  // bytes of m_window taken off the socket
    std::size_t m_peeked = 0; // bytes the last look saw
    std::size_t m_linesTaken = 0;
    std::size_t m_bytesTaken = 0;
    bool m_sawLine = false;    // a line that can be followed by the end was taken
    bool m_lineByLine = false; // the fast path is over for this header
    bool m_firstLook = true;
    bool m_endTaken = false;
    // Bytes at the window's start that DeferTake left on the socket for TakeHeader.
    std::size_t m_takeLater = 0;
};

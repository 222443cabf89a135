#pragma once
// How a request's body is framed, judged on its header lines before anything is forwarded. A
// proxy that reads a body one way while the next hop reads it another lets a client slip a
// request past every check, so any header that two readers could frame differently is refused:
// blanks between a field name and its colon, folded lines, a Content-Length that is not plain
// digits or that differs from another, and a Transfer-Encoding other than one "chunked".
#include <cstdint>
#include <string>
#include <vector>

struct RequestFraming {
    std::int64_t BodyLength = 0;
    bool Chunked = false;
};

// lines: the request line, the header lines, the final empty line. On success the lines are
// left as they are to be forwarded (a Content-Length beside "chunked", and repeats of one
// length, are removed) and framing says how the body is read. false: refuse with 400.
bool JudgeRequestFraming(std::vector<std::string>& lines, RequestFraming& framing);

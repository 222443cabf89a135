#include "webproxy/RequestFraming.h"

#include <string_view>

#include "core/TextConvert.h"
#include "webproxy/RequestParsing.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A header line that every reader splits at the same place: it does not continue the line
// before it, and its name reaches the colon without blanks.
bool IsPlainFieldLine(std::string_view line)
{
    if (line.empty() || IsBlank(line.front())) {
        return false;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return true; // no field at all: it frames nothing
    }
    for (char c : line.substr(0, colon)) {
        if (IsBlank(c)) {
            return false;
        }
    }
    return true;
}

bool ParsePlainDigits(const std::string& value, std::int64_t& number)
{
    if (value.empty()) {
        return false;
    }
    number = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || number > (INT64_MAX - 9) / 10) {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    return true;
}

} // namespace

bool JudgeRequestFraming(std::vector<std::string>& lines, RequestFraming& framing)
{
    framing = RequestFraming();
    int encodings = 0;
    int lengths = 0;
    std::int64_t length = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == "\r\n") {
            continue;
        }
        if (!IsPlainFieldLine(line)) {
            return false;
        }
        std::string value;
        if (GetHeaderValue(line, "Transfer-Encoding", value)) {
            if (++encodings > 1 || !EqualsNoCase(value, "chunked")) {
                return false;
            }
        } else if (GetHeaderValue(line, "Content-Length", value)) {
            std::int64_t number = 0;
            if (!ParsePlainDigits(value, number) || (lengths > 0 && number != length)) {
                return false;
            }
            ++lengths;
            length = number;
        }
    }
    // With chunked coding a length is meaningless; repeats of one length go on once.
    const bool dropAllLengths = encodings == 1;
    bool keptOne = false;
    for (std::size_t i = 1; i < lines.size();) {
        std::string value;
        const bool isLength =
            lines[i] != "\r\n" && GetHeaderValue(lines[i], "Content-Length", value);
        if (isLength && (dropAllLengths || keptOne)) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        keptOne = keptOne || isLength;
        ++i;
    }
    framing.Chunked = encodings == 1;
    framing.BodyLength = framing.Chunked ? 0 : length;
    return true;
}

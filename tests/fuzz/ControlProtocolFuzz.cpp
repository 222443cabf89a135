// What a peer of the control channel sends: message lines and text blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ControlProtocol.h"

namespace {

// The next line of rest as the channel's reader hands it out (LF ends it, a CR before it goes).
std::string_view TakeLine(std::string_view& rest)
{
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    TextBlockDecoder block;
    bool inBlock = false;
    while (!rest.empty()) {
        const std::string_view line = TakeLine(rest);
        if (inBlock) {
            if (block.AddLine(line) <= 0) {
                std::string caption, message;
                SplitMessageBoxText(block.Text(), caption, message);
                block = TextBlockDecoder();
                inBlock = false;
            }
            continue;
        }
        const ControlMessage m = ParseControlLine(line);
        inBlock = CommandCarriesText(m.id) || EventCarriesText(m.id, m.code);
        IsQueueable(m.id, m.code);
        FormatControlLine(m.id, m.code, m.wParam, m.lParam);
    }
    // A text block as the channel writes it is read to its end.
    const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 4096));
    const std::string encoded = EncodeTextBlock(text);
    std::string_view wire = encoded;
    TextBlockDecoder decoder;
    while (!wire.empty() && decoder.AddLine(TakeLine(wire)) > 0) {
    }
    return 0;
}

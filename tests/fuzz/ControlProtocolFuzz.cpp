// What a peer of the control channel sends: message lines and text blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ControlProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    TextBlockDecoder block;
    bool inBlock = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (inBlock) {
            const int taken = block.AddLine(line);
            if (taken <= 0) {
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
    TextBlockDecoder decoder;
    const std::string encoded = EncodeTextBlock(text);
    std::string_view wire = encoded;
    while (!wire.empty()) {
        const std::size_t end = wire.find('\n');
        std::string_view line = wire.substr(0, end);
        wire = end == std::string_view::npos ? std::string_view() : wire.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (decoder.AddLine(line) <= 0)
            break;
    }
    return 0;
}

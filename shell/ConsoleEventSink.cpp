#include "shell/ConsoleEventSink.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex g_outputLock; // one line at a time from the client's tasks
}

long CConsoleEventSink::OnControlEvent(int, unsigned, std::uint64_t, std::uint64_t,
                                       const std::string* text)
{
    if (text && !text->empty()) {
        // fwrite, not fprintf: formatting to the unbuffered stderr takes 8 KiB of stack.
        const std::string line = *text + "\n";
        std::lock_guard<std::mutex> guard(g_outputLock);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return 0;
}

void CConsoleEventSink::ShowMessage(const std::string& text, const std::string& caption, int)
{
    std::lock_guard<std::mutex> guard(g_outputLock);
    if (text == caption)
        std::fprintf(stderr, "%s\n", text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

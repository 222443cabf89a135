#pragma once
// Engine events of the command-line modes: there is no window, so texts go to standard error.
#include "core/ServiceControlClient.h"

class CConsoleEventSink : public IControlEventSink {
public:
    long OnControlEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                        const std::string* text) override;
    void ShowMessage(const std::string& text, const std::string& caption, int seconds) override;
};

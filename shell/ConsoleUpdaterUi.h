#pragma once
// The updater's form without a display: boxes go to standard output, a question is answered by
// a line on standard input ("y" or "yes" for Yes; anything else, or none, is No).
#include <cstdio>

#include "shell/UpdaterUi.h"

class CConsoleUpdaterUi : public IUpdaterUi, private platform::IDownloadProgress {
public:
    CConsoleUpdaterUi(std::FILE* in = stdin, std::FILE* out = stdout) : m_in(in), m_out(out) {}

    void Message(const std::string& text) override;
    bool Ask(const std::string& caption, const std::string& text) override;
    platform::IDownloadProgress* OpenProgress(const std::string& caption) override;
    void CloseProgress() override;

private:
    void SetRange(int, int) override {}
    void SetPos(int pos) override;
    void Pump() override {}

    std::FILE* m_in;
    std::FILE* m_out;
    int m_shownPos = -1;
};

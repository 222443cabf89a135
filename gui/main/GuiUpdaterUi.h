#pragma once
// The updater's boxes, question and progress window as windows. The updater process has no
// application object of its own: this form creates one when it first shows something.
#include <memory>

#include "shell/UpdaterUi.h"

class CDlgUpdateProgress;
class QApplication;

class CGuiUpdaterUi : public IUpdaterUi {
public:
    CGuiUpdaterUi(int& argc, char** argv);
    ~CGuiUpdaterUi() override;

    void Message(const std::string& text) override;
    bool Ask(const std::string& caption, const std::string& text) override;
    platform::IDownloadProgress* OpenProgress(const std::string& caption) override;
    void CloseProgress() override;

private:
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<CDlgUpdateProgress> m_progress;
};

// The window form when a display is there, else nothing (the updater then uses the console).
std::unique_ptr<IUpdaterUi> MakeGuiUpdaterUi(int& argc, char** argv);

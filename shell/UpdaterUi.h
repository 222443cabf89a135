#pragma once
// What the updater shows: boxes, the question and the progress window. The GUI provides a
// window-based form when a display is there; without one the console form is used.
#include <string>

#include "platform/HttpDownload.h"

class IUpdaterUi {
public:
    virtual ~IUpdaterUi() = default;
    // A box with the caption "Update" and an information icon (text already translated).
    virtual void Message(const std::string& text) = 0;
    // A Yes/No question; true for Yes. Texts are plain text, never markup.
    virtual bool Ask(const std::string& caption, const std::string& text) = 0;
    // Shows the progress window; nullptr when it cannot be shown.
    virtual platform::IDownloadProgress* OpenProgress(const std::string& caption) = 0;
    virtual void CloseProgress() = 0;
};

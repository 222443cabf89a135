/*
 * Shows the updater's messages, questions and download progress as Qt windows. MakeGuiUpdaterUi
 * looks for a display first, because constructing a QApplication without one ends the process;
 * only then is the object made, and its constructor creates the application if none exists. Boxes
 * go through the shared hook, while the progress window is owned here from OpenProgress to
 * CloseProgress.
 */
#include "gui/main/GuiUpdaterUi.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

#include "core/Language.h"
#include "gui/base/GuiHooks.h"
#include "gui/main/DlgUpdateProgress.h"

namespace {

bool HasDisplay()
{
    // A platform chosen by name is enough, since one such as "offscreen" needs no display
    // variable. Variables that are set but empty count as missing.
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName && *platformName)
        return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace

CGuiUpdaterUi::CGuiUpdaterUi(int& argc, char** argv)
{
    if (!QApplication::instance())
        m_application = std::make_unique<QApplication>(argc, argv);
}

// The window goes first, as no widget may outlive its QApplication.
CGuiUpdaterUi::~CGuiUpdaterUi() { m_progress.reset(); }

void CGuiUpdaterUi::Message(const std::string& text)
{
    // Texts from the update service are plain text: the box never renders markup.
    Hooks().MessageBox(nullptr, QString::fromStdString(text),
                       QString::fromStdString(Translate("Update")),
                       BOX_OK | BOX_ICON_INFORMATION | BOX_TOPMOST);
}

bool CGuiUpdaterUi::Ask(const std::string& caption, const std::string& text)
{
    return Hooks().MessageBox(nullptr, QString::fromStdString(text),
                              QString::fromStdString(caption),
                              BOX_YES_NO | BOX_ICON_QUESTION | BOX_TOPMOST) == BOX_ANSWER_YES;
}

platform::IDownloadProgress* CGuiUpdaterUi::OpenProgress(const std::string& caption)
{
    // Replaces a window still open, so the pointer returned earlier becomes invalid. The caller
    // never owns the pointer.
    m_progress = std::make_unique<CDlgUpdateProgress>(QString::fromStdString(caption));
    m_progress->show();
    m_progress->raise();
    // Handles the pending show and paint events now, so the window can appear before the caller
    // goes on.
    QCoreApplication::processEvents();
    return m_progress.get();
}

void CGuiUpdaterUi::CloseProgress() { m_progress.reset(); }

std::unique_ptr<IUpdaterUi> MakeGuiUpdaterUi(int& argc, char** argv)
{
    if (!HasDisplay())
        return nullptr;
    return std::make_unique<CGuiUpdaterUi>(argc, argv);
}

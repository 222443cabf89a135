#pragma once
// What the windows do to the world outside themselves goes through these replaceable hooks:
// message boxes, opening a page or folder with the desktop, the tray's presence, the link
// that carries the commands to the engine and the start of the updater. Tests replace them so that
// nothing blocks and nothing leaves the process; a replaced hook stays until it is replaced again
// or reset.
#include <QString>

#include <ctime>
#include <functional>
#include <memory>

#include "gui/base/IEngineLink.h"

class QWidget;

// Buttons, icons and answers of a message box, with the values the windows compare against.
inline constexpr int BOX_OK = 0;
inline constexpr int BOX_OK_CANCEL = 1;
inline constexpr int BOX_YES_NO = 4;
inline constexpr int BOX_ICON_NONE = 0;
inline constexpr int BOX_ICON_ERROR = 0x10;
inline constexpr int BOX_ICON_QUESTION = 0x20;
inline constexpr int BOX_ICON_WARNING = 0x30;
inline constexpr int BOX_ICON_INFORMATION = 0x40;
inline constexpr int BOX_DEFAULT_SECOND = 0x100;
inline constexpr int BOX_TOPMOST = 0x40000;
inline constexpr int BOX_ANSWER_OK = 1;
inline constexpr int BOX_ANSWER_CANCEL = 2;
inline constexpr int BOX_ANSWER_YES = 6;
inline constexpr int BOX_ANSWER_NO = 7;

struct GuiHooks {
    // A modal box; the answer is a BOX_ANSWER_*. flags = BOX_ buttons | BOX_ICON_* (|
    // BOX_DEFAULT_SECOND | BOX_TOPMOST). The text is plain text, never markup.
    std::function<int(QWidget* owner, const QString& text, const QString& caption, int flags)>
        MessageBox;
    // Opens a URL or a folder ("/path/") with the desktop. True when it was handed over.
    std::function<bool(const QString& target)> ShellOpen;
    // Whether the desktop shows tray icons.
    std::function<bool()> IsSystemTrayAvailable;
    // The link to the engine that every command of the windows goes through.
    std::shared_ptr<IEngineLink> Engine;
    // Starts the updater process (mode 0 interactive, 1 silent, 2 silent check). True when
    // it was started.
    std::function<bool(int mode, const QString& productName, const QString& updateUrl)>
        StartUpdater;
    // A folder chosen by the user (starting at start); empty when cancelled.
    std::function<QString(QWidget* owner, const QString& title, const QString& start)> ChooseFolder;
    // The save dialog (overwrite prompt on): the chosen path, or empty when cancelled.
    // selectedFilter, when given, comes back as the filter the user chose.
    std::function<QString(QWidget* owner, const QString& proposedPath, const QString& filter,
                          const QString& defaultSuffix, QString* selectedFilter)>
        SaveFileName;
    // The clock the windows take "today" from.
    std::function<std::time_t()> Now;
    // The open dialog: the chosen path, empty after Cancel. filter is Qt's form ("Name (*.x);;
    // ..."); selectedFilter, when given, comes back as the filter the user chose.
    std::function<QString(QWidget* owner, const QString& proposed, const QString& filter,
                          QString* selectedFilter)>
        OpenFileName;
    // A pop-up message to a client computer (an IPv4 address or a computer name). True when
    // it was handed to the client.
    std::function<bool(const QString& receiver, const QString& text)> SendPopup;
};

// The hooks in force (the real ones until a test replaces any).
GuiHooks& Hooks();
// Puts the real behaviour back into every hook.
void ResetGuiHooks();

// Shortcuts through the hooks.
int AppMessageBox(QWidget* owner, const QString& text, int flags);
bool ShellOpen(const QString& target);
IEngineLink& EngineLink();
QString ChooseFolder(QWidget* owner, const QString& title, const QString& start);
QString AskSaveFileName(QWidget* owner, const QString& proposedPath, const QString& filter,
                        const QString& defaultSuffix, QString* selectedFilter = nullptr);
std::time_t GuiNow();
QString GetOpenFileName(QWidget* owner, const QString& proposed, const QString& filter,
                        QString* selectedFilter = nullptr);
bool SendPopupMessage(const QString& receiver, const QString& text);

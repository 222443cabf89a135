#pragma once
// Reaching the running GUIs of this program file (same user) from another process: each GUI
// listens on "gui.<pid>.sock" in the user's runtime folder and answers one line per request:
//   PATH      -> its program file's full path
//   ACTIVATE  -> brings its window to the front ("OK")
//   APP_EXIT  -> the GUI ends ("OK")
//   NOTICE <text> -> shows the text as the update notice of its main window ("OK")
// A GUI of a copy of the program in another folder is a different program and is left alone.
#include <string>
#include <vector>

// "gui.<pid>.sock" of a process in the runtime folder; empty without a usable folder.
std::string GuiInstanceSocketPath(long pid);
// The sockets of running GUIs of this very program file, this process's own left out.
std::vector<std::string> FindRunningGuis();
// Asks the first running GUI of this program file to come to the front; true when one did.
bool ActivateRunningGui();
// Tells every running GUI of this program file to end; waits at most timeoutMs for their
// sockets to go away.
void RequestRunningGuisToExit(int timeoutMs = 3000);
// Hands the update notice to every running GUI of this program file; true when one took it.
bool SendNoticeToRunningGuis(const std::string& text);

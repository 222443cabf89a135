#pragma once
// The entries of the GUI module (TarvixoGui.so beside the program), which the program looks up
// by these names once it has loaded the module.
#include <memory>

#include "shell/UpdaterUi.h"

// The module's file name beside the program.
inline constexpr const char* GUI_MODULE_FILE = "TarvixoGui.so";

// Runs the GUI: the tray, the main window and an engine started by it. The process's exit code.
inline constexpr const char* GUI_ENTRY_RUN = "TarvixoGuiRun";
using GuiRunEntry = int (*)(int argc, char** argv);

// The updater's window form, or null without a display (the updater then uses the console).
inline constexpr const char* GUI_ENTRY_UPDATER_UI = "TarvixoGuiUpdaterUi";
using GuiUpdaterUiEntry = std::unique_ptr<IUpdaterUi> (*)(int& argc, char** argv);

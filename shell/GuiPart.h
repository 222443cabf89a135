#pragma once
// The GUI part of the program, loaded from its module only by a run that shows windows: the
// engine (-service) and the one-shot switches never map the GUI toolkit, which would otherwise
// be most of an idle engine's memory.
#include <memory>

#include "shell/UpdaterUi.h"

// Loads the GUI module and runs the GUI. The process's exit code; 1 with a line on standard
// error when the module cannot be loaded.
int RunGuiPart(int argc, char** argv);
// The updater's window form from the GUI module; null when there is no display or no module.
std::unique_ptr<IUpdaterUi> MakeGuiPartUpdaterUi(int& argc, char** argv);

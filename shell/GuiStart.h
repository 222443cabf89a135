#pragma once
// The GUI start, defined by the GUI part of the program. Called only after the command line
// let the process through to the GUI (the headless modes have ended before); returns the
// process's exit code.
int RunGuiApplication(int argc, char** argv);

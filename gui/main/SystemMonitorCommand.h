#pragma once
// The desktop's system monitor, opened by a double-click on the main window's counts: the
// command of [System] SystemMonitor in Tarvixo.ini, else the first known monitor program
// that is installed.
#include <QStringList>

// The program and its arguments; empty when none is set and none is installed.
QStringList SystemMonitorCommand();
// Starts it detached; false when there is none or it could not start.
bool StartSystemMonitor();

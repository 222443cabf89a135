#pragma once
// Starting the updater from a window: the main window's update commands, its silent check at
// start and the options' "Update Now" all go through here, so they ask the same server.
#include <QString>

class QWidget;

// The update service's address, from [System] UpdateUrl (empty: no update server is set).
QString UpdateServerUrl();
// Starts the updater (mode 0 interactive, 1 silent, 2 silent check) through the StartUpdater
// hook. Without a configured server an interactive check says so; a silent one is skipped.
void StartUpdateCheck(QWidget* owner, int mode, const QString& productName);

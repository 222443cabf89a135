/*
 * Reads the settings snapshot at each call, so changed settings count at once; the folder "." is
 * stripped from the built path again.
 */
#include "gui/dialogs/LogFolder.h"

#include <QFileInfo>

#include "accounts/AccessLogFile.h"
#include "core/Settings.h"
#include "gui/base/GuiHooks.h"

QString LogFolder() { return QString::fromStdString(g_Settings.Snapshot()->LogPath); }

QString TodayLogFileName()
{
    const bool daily = g_Settings.Snapshot()->NewLogDaily != 0;
    return QFileInfo(QString::fromStdString(AccessLogFilePath(".", daily, GuiNow()))).fileName();
}

/*
 * Chooses and launches the desktop's monitor program. A configured command is split into words,
 * while a known program is looked up on the PATH and gives a list of one; StartSystemMonitor takes
 * the first element as the program and the rest as its arguments.
 */
#include "gui/main/SystemMonitorCommand.h"

#include <QProcess>
#include <QStandardPaths>

#include "core/ProgramHelpers.h"
#include "platform/IniFile.h"

namespace {

// Desktop monitors of Debian, most common first.
constexpr const char* KNOWN_MONITORS[] = {
    "gnome-system-monitor", "plasma-systemmonitor", "ksysguard",
    "mate-system-monitor",  "xfce4-taskmanager",    "lxtask"};

} // namespace

QStringList SystemMonitorCommand()
{
    const QString configured =
        QString::fromStdString(platform::IniFile::GetProfileString(AppFile("Tarvixo.ini"), "System",
                                                                   "SystemMonitor", ""))
            .trimmed();
    // The configured command wins without a check that it exists; a failure shows only when it is
    // started. Quotes keep an argument with spaces together.
    if (!configured.isEmpty())
        return QProcess::splitCommand(configured);
    for (const char* name : KNOWN_MONITORS) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return {path};
    }
    return {};
}

bool StartSystemMonitor()
{
    QStringList command = SystemMonitorCommand();
    if (command.isEmpty()) {
        qWarning("Tarvixo: no system monitor is installed; set [System] SystemMonitor");
        return false;
    }
    const QString program = command.takeFirst();
    return QProcess::startDetached(program, command, QString::fromStdString(GetAppDir()));
}

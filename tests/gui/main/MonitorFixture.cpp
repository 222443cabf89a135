/*
 * Gives the log and traffic window tests a fixed day and real files to read. SetUpFolder points
 * the settings at a log folder in the test's home and sets the hooks' clock to noon of 15 December
 * 2026. The writers then fill files through the program's own formatting code, so a test reads
 * what the program would write.
 */
#include "gui/main/MonitorFixture.h"

#include <QFile>

#include <filesystem>

#include "accounts/AccessLogFile.h"
#include "accounts/AccountRecord.h"
#include "accounts/TrafficFile.h"
#include "core/Settings.h"

std::time_t LocalNoon(int year, int month, int day)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // -1 lets mktime find out whether summer time applies on that day; a fixed 0 could shift the
    // result by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void UseLogFolder(const std::string& folder, bool newLogDaily)
{
    std::filesystem::create_directories(folder);
    g_Settings.Modify([&](SettingsData& data) {
        data.LogPath = folder;
        data.NewLogDaily = newLogDaily ? 1 : 0;
    });
}

void WriteDayTraffic(const std::string& folder, std::time_t day,
                     const std::vector<DayTraffic>& accounts)
{
    std::vector<AccountRecord> records;
    for (const DayTraffic& account : accounts) {
        AccountRecord record;
        record.UserName = account.Name;
        record.ReceivedToday = account.Received;
        record.SentToday = account.Sent;
        records.push_back(record);
    }
    WriteTrafficFile(TrafficFilePath(folder, day), records);
}

void AppendLogLines(const std::string& path, const std::vector<AccessLogLine>& lines,
                    std::time_t when)
{
    for (const AccessLogLine& line : lines)
        AppendAccessLogFile(path, FormatAccessLogLine(line, when, -480) + "\r\n", 10000000);
}

QString FormattedLogLine(const AccessLogLine& line, std::time_t when)
{
    return QString::fromStdString(FormatAccessLogLine(line, when, -480));
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void MonitorHomeTest::SetUpFolder(RecordingHooks& hooks)
{
    m_folder = m_home->Path("Log");
    UseLogFolder(m_folder);
    m_today = LocalNoon(2026, 12, 15);
    hooks.Now = m_today;
}

#pragma once
// Pieces the monitor-window tests share: a log folder inside the test's program folder, local
// noon of a given day as the clock, and files written by the engine's own writers.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "accounts/AccessLogLine.h"
#include "gui/GuiFixture.h"

// Local noon of the day.
std::time_t LocalNoon(int year, int month, int day);
// Points [Log] LogPath at folder (created) and sets NewLogDaily.
void UseLogFolder(const std::string& folder, bool newLogDaily = true);

struct DayTraffic {
    std::string Name;
    std::int64_t Received = 0;
    std::int64_t Sent = 0;
};
// The day's traffic file as the engine writes it.
void WriteDayTraffic(const std::string& folder, std::time_t day,
                     const std::vector<DayTraffic>& accounts);
// Appends access-log lines to path as the engine does (count header and CR LF).
void AppendLogLines(const std::string& path, const std::vector<AccessLogLine>& lines,
                    std::time_t when);
// One formatted line as the engine sends it in its log event (zone +0800).
QString FormattedLogLine(const AccessLogLine& line, std::time_t when);

// The whole file, or "<missing>".
QByteArray ReadAll(const QString& path);

// A test class whose functions get a log folder in their fresh program folder and a clock
// standing at local noon of 15 December 2026.
class MonitorHomeTest : public GuiHomeTest {
protected:
    std::string m_folder;
    std::time_t m_today = 0;

    void SetUpFolder(RecordingHooks& hooks);
};

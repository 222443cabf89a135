#pragma once
// Where the monitor windows find the engine's files: the configured log folder and today's
// access-log file name in it.
#include <QString>

QString LogFolder();
// "logYYYYMMDD.txt" of today's local date with daily files, else "log.txt".
QString TodayLogFileName();

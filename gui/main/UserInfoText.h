#pragma once
// The texts of the connection-information window: access-log lines cut into the columns of
// its log list, the engine's connection list, the tail of today's log as history, and the
// URL inside a log row's action.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>
#include <vector>

struct UserInfoLogFields {
    QString Time; // hh:mm:ss of the bracketed time stamp
    QString Ip;
    QString User;
    QString Action; // request, kind and extra text, each followed by a blank
    int Status = 200;
};

// Lines of any shape give fields: what the passes do not find stays empty, the status 200.
UserInfoLogFields ParseUserInfoLogLine(const QString& line);

struct ConnectionListEntry {
    std::uint32_t Address = 0; // a + b*2^8 + c*2^16 + d*2^24 of a.b.c.d
    int Count = 0;
    QString User;
};

// One entry per line ("address count name", lines split at CR and LF); a line without a
// readable address is skipped, a missing name is empty.
std::vector<ConnectionListEntry> ParseConnectionList(const QString& text);
QString ConnectionAddressText(std::uint32_t address);
// The number of a dotted address; false when the text is not one.
bool ConnectionAddressNumber(const QString& dotted, std::uint32_t& address);

// Complete lines of the end of a log file after its first CR LF (a count header or a line cut
// by the read), at most the last maxLines of them.
QStringList LogHistoryLines(std::string_view tail, int maxLines = 20);

// The URL of a row's action: the word after its first blank; empty without a blank.
QString UrlOfAction(const QString& action);

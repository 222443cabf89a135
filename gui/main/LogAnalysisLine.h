#pragma once
// An access-log line cut into the columns of the log analysis, and the filters it must pass.
#include <QString>
#include <QStringList>

#include <optional>

struct LogAnalysisRow {
    QString Time; // the bracketed time stamp with its zone
    QString Ip;
    QString User;
    QString Protocol; // the kind of the line
    QString Action;   // the request's first word
    QString Content;  // the extra text (page title)
    QString Url;      // the rest of the request
    int Status = 0;

    // The columns in list order: Time, IP, User, Protocol, Action, Content, URL.
    QStringList Columns() const;
};

// The fields, or nothing when the line does not have the shape of an access-log line (the
// count header among them) or its Protocol is empty.
std::optional<LogAnalysisRow> ParseLogAnalysisLine(const QString& line);

struct LogAnalysisFilter {
    QString User;     // equal ignoring case
    QString Protocol; // contained, case matters
    // Contained, case ignored, in URL, IP, User, Protocol, Action, Time or Content.
    QString Text;

    bool Accepts(const LogAnalysisRow& row) const;
};

#pragma once
// The access log as a spreadsheet file: every line becomes one CSV record of quoted fields
// (client, "-", user, time with zone, method, target with version, status, kind, extra; the
// byte count is left out). Quotes inside a field are doubled, so a request text cannot move
// the columns.
#include <optional>
#include <string>
#include <string_view>

// One log line (without its line end) as a CSV record without line end. A line without a space
// (the count header) is one field; a line that lacks a delimiter of the layout gives nothing.
std::optional<std::string> AccessLogLineToCsv(std::string_view line);

// Writes the CSV form of the log at logPath to csvPath (replacing it), records ending in CR LF.
// false when the log cannot be read or the export cannot be written.
bool ExportAccessLog(const std::string& logPath, const std::string& csvPath);

// The export's path beside the log: the log's name with ".csv" in place of its extension.
std::string AccessLogExportPath(const std::string& logPath);

// Deletes the access logs ("log*.txt", any letter case) of folder; other files stay. The
// number deleted.
int ClearAccessLogs(const std::string& folder);

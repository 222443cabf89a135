#pragma once
// The export files of the report lists: CSV records (RFC 4180 quoting, so a quote or comma in
// a page title cannot shift the columns) and a bare HTML table with every cell escaped.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class QTreeWidget;

// Every field in double quotes, embedded quotes doubled, joined by ",", ended by CR LF.
QByteArray CsvRecord(const QStringList& fields);
// "<table ...>", one "<tr>" line per row with "<td nowrap>&nbsp;" cells, "</table>".
QByteArray HtmlTable(const std::vector<QStringList>& rows);
// & < > and " as entities.
QString EscapeHtmlText(const QString& text);
// The texts of every column of every row of a report list, in the order shown.
std::vector<QStringList> ReportListRows(const QTreeWidget* list);
// True when the extension is exactly "csv" (letter case matters).
bool HasCsvExtension(const QString& path);
// Writes the bytes, replacing the file; false when it cannot be created or written.
bool WriteExportFile(const QString& path, const QByteArray& bytes);

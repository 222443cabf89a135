#pragma once
// What the report lists of the windows share: cells whose tooltip shows their text (escaped,
// since cells hold page titles and URLs from outside and a tooltip renders rich text), rows
// drawn red for refused requests, and column widths kept in [ListWidth] of the settings file.
#include <QString>

class QHeaderView;
class QTreeWidgetItem;

// The text as a tooltip that shows it literally, markup and all.
QString PlainToolTip(const QString& text);
// Sets the cell's text and its tooltip.
void SetReportCell(QTreeWidgetItem* item, int column, const QString& text);
// Statuses 403 and 404 draw a row red.
bool IsRefusedStatus(int status);
void ColourRowByStatus(QTreeWidgetItem* item, int status);

// Widths from the key's comma-separated numbers, column by column; a missing or 0 number
// gives 100. An empty or missing key leaves the widths as they are.
void LoadColumnWidths(QHeaderView* header, const char* key);
// The widths of every column as "%d" values joined by ",".
void SaveColumnWidths(const QHeaderView* header, const char* key);
// The two directly, for tests and the file.
QString ColumnWidthsText(const QHeaderView* header);
void ApplyColumnWidths(QHeaderView* header, const QString& text);

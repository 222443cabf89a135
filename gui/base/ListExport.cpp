/*
 * Turns a report list into text rows, rows into CSV or HTML bytes, and bytes into a file. The
 * steps share no state, so the caller picks the format and joins them; text becomes UTF-8 in the
 * formatting step.
 */
#include "gui/base/ListExport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTreeWidget>

QByteArray CsvRecord(const QStringList& fields)
{
    QByteArray line;
    for (int index = 0; index < fields.size(); ++index) {
        if (index > 0)
            line += ',';
        QString field = fields[index];
        // Doubling comes before the outer quotes are added, or those would be doubled too: 5" disk
        // becomes "5"" disk". An empty field still yields a pair of quotes.
        field.replace(QLatin1Char('"'), QLatin1String("\"\""));
        line += '"';
        line += field.toUtf8();
        line += '"';
    }
    line += "\r\n";
    return line;
}

QString EscapeHtmlText(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // One pass over the source text, so the ampersand of an entity just written is not escaped
        // again.
        switch (c.unicode()) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

QByteArray HtmlTable(const std::vector<QStringList>& rows)
{
    QByteArray html = "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\">\r\n";
    for (const QStringList& row : rows) {
        html += "<tr>";
        for (const QString& cell : row) {
            // The leading space entity gives even an empty cell some content.
            html += "<td nowrap>&nbsp;";
            html += EscapeHtmlText(cell).toUtf8();
            html += "</td>";
        }
        html += "</tr>\r\n";
    }
    html += "</table>";
    return html;
}

std::vector<QStringList> ReportListRows(const QTreeWidget* list)
{
    std::vector<QStringList> rows;
    rows.reserve(static_cast<size_t>(list->topLevelItemCount()));
    // Only top-level items are read; child items do not appear in the export.
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list->topLevelItem(row);
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column)
            cells.append(item->text(column));
        rows.push_back(cells);
    }
    return rows;
}

bool HasCsvExtension(const QString& path) { return QFileInfo(path).suffix() == "csv"; }

bool WriteExportFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and commit puts it in place, so an early return leaves
    // an existing export as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

/*
 * Fills and colours the cells of report lists and keeps their column widths in the settings file.
 * SaveColumnWidths writes the text that ColumnWidthsText builds, and LoadColumnWidths passes it
 * back to ApplyColumnWidths, so the two must agree on the format.
 */
#include "gui/base/ReportList.h"

#include <QBrush>
#include <QHeaderView>
#include <QStringList>
#include <QTextDocument>
#include <QTreeWidgetItem>

#include "core/Settings.h"
#include "platform/IniFile.h"

namespace {

std::string SettingsFile() { return CSettings::GetIniPath(); }

constexpr int DefaultColumnWidth = 100;

} // namespace

QString PlainToolTip(const QString& text)
{
    // convertFromPlainText escapes and wraps the text in <p>, so it is always shown as written.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void SetReportCell(QTreeWidgetItem* item, int column, const QString& text)
{
    item->setText(column, text);
    item->setToolTip(column, text.isEmpty() ? QString() : PlainToolTip(text));
}

bool IsRefusedStatus(int status) { return status == 403 || status == 404; }

void ColourRowByStatus(QTreeWidgetItem* item, int status)
{
    if (!IsRefusedStatus(status))
        return;
    // columnCount counts the columns the item has been given so far, so the cells are filled
    // before the row is coloured.
    for (int column = 0; column < item->columnCount(); ++column)
        item->setForeground(column, QBrush(Qt::red));
}

QString ColumnWidthsText(const QHeaderView* header)
{
    QStringList widths;
    // Sections are taken by logical index, so a column keeps its own width even when the user has
    // moved it.
    for (int column = 0; column < header->count(); ++column)
        widths.append(QString::number(header->sectionSize(column)));
    return widths.join(',');
}

void ApplyColumnWidths(QHeaderView* header, const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    const QStringList parts = text.split(',');
    for (int column = 0; column < header->count(); ++column) {
        // toInt gives 0 for text that is no number, so such a part falls back like a missing one:
        // "80,x" on three columns gives 80, 100 and 100.
        const int width = column < parts.size() ? parts[column].trimmed().toInt() : 0;
        header->resizeSection(column, width > 0 ? width : DefaultColumnWidth);
    }
}

void LoadColumnWidths(QHeaderView* header, const char* key)
{
    const std::string text =
        platform::IniFile::GetProfileString(SettingsFile(), "ListWidth", key, "");
    ApplyColumnWidths(header, QString::fromStdString(text.substr(0, 1024)));
}

void SaveColumnWidths(const QHeaderView* header, const char* key)
{
    platform::IniFile::WriteProfileString(SettingsFile(), "ListWidth", key,
                                          ColumnWidthsText(header).toStdString());
}

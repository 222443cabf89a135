/*
 * Keeps the rows in one vector and serves them to Qt views. Append and Clear announce their
 * changes to the views, and sort reorders the vector itself, so Rows returns the sorted order and
 * rows appended later stay at the end until the next sort. Display, tooltips and sorting share one
 * mapping from column number to field.
 */
#include "gui/main/LogAnalysisModel.h"

#include <QBrush>

#include <algorithm>

#include "gui/base/ListSort.h"
#include "gui/base/ReportList.h"

namespace {

// The numbers must keep the order of LogAnalysisRow::Columns. Anything outside 0 to 5 gives the
// URL, and the reference is valid only as long as the row stays in place.
const QString& Cell(const LogAnalysisRow& row, int column)
{
    switch (column) {
    case 0: return row.Time;
    case 1: return row.Ip;
    case 2: return row.User;
    case 3: return row.Protocol;
    case 4: return row.Action;
    case 5: return row.Content;
    default: return row.Url;
    }
}

} // namespace

LogAnalysisModel::LogAnalysisModel(QObject* parent) : QAbstractTableModel(parent) {}

void LogAnalysisModel::SetHeadings(const QStringList& headings)
{
    m_headings = headings;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void LogAnalysisModel::Append(std::vector<LogAnalysisRow>& rows)
{
    // An empty batch would announce a last row before the first, which beginInsertRows does not
    // allow. The range is inclusive: 200 rows added to 5000 are announced as 5000 to 5199.
    if (rows.empty())
        return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    // The texts are moved, so the caller's vector keeps its size but its rows are no longer
    // usable.
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
    endInsertRows();
}

void LogAnalysisModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    // clear alone keeps the capacity; this asks for the memory of a large log to be given back.
    m_rows.shrink_to_fit();
    endResetModel();
}

int LogAnalysisModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int LogAnalysisModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogAnalysisModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const LogAnalysisRow& row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return Cell(row, index.column());
    case Qt::ToolTipRole: {
        const QString& text = Cell(row, index.column());
        return text.isEmpty() ? QVariant() : QVariant(PlainToolTip(text));
    }
    case Qt::ForegroundRole:
        return IsRefusedStatus(row.Status) ? QVariant(QBrush(Qt::red)) : QVariant();
    // No column shows the status, so it is handed out under this role.
    case Qt::UserRole: return row.Status;
    default: return {};
    }
}

QVariant LogAnalysisModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Sections without a heading fall through to the base class, which shows their number.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_headings.size())
        return m_headings[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void LogAnalysisModel::sort(int column, Qt::SortOrder order)
{
    // Views pass -1 for no sort column; the present order then stays.
    if (column < 0 || column >= ColumnCount)
        return;
    const int type = column == 1 ? LIST_SORT_IPV4 : LIST_SORT_TEXT;
    const bool ascending = order == Qt::AscendingOrder;
    emit layoutAboutToBeChanged();
    // Stable, so equal cells keep their order: sorting by User and then by IP leaves the users
    // sorted within each address. Descending turns the comparison around instead of reversing the
    // result, which keeps this true both ways.
    std::stable_sort(
        m_rows.begin(), m_rows.end(), [&](const LogAnalysisRow& a, const LogAnalysisRow& b) {
            const int compared = CompareCellTexts(Cell(a, column), Cell(b, column), type);
            return ascending ? compared < 0 : compared > 0;
        });
    emit layoutChanged();
}

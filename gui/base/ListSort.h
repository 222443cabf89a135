#pragma once
// Sorting a report list (a QTreeWidget with top-level rows only) by one column. Each row
// carries its item data (a number that names the row's object) as data(0, Qt::UserRole);
// the compare finds rows by it, through RowCache when that is filled.
//
// Comparisons are three-way and give 0 for equal cells, so the sort is a strict weak order
// whatever the texts; the sort is stable, so equal cells keep their previous order.
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class QTreeWidget;

enum ListSortType : int {
    LIST_SORT_TEXT = 0,    // case-insensitive text
    LIST_SORT_INTEGER = 1, // leading decimal digits
    LIST_SORT_SIZE = 2,    // decimal number with an optional K, M or G after it
    LIST_SORT_IPV4 = 3,    // dotted IPv4 address; an unreadable one sorts as 255.255.255.255
};

struct ListSortContext;
// A caller's compare of two rows (-1 = not found): non-zero decides.
using ListRowCompare = std::function<int(int row1, int row2, const ListSortContext& context)>;

struct ListSortContext {
    QTreeWidget* List = nullptr;
    std::map<std::int64_t, int> RowCache; // item data -> row; optional
    int Column = 0;
    bool Ascending = true;
    int Type = LIST_SORT_TEXT;
    ListRowCompare Compare;
};

// The item data of a row, as the sort reads it.
std::int64_t ListItemData(const QTreeWidget* list, int row);
// The text of a cell; empty for a row that does not exist.
QString ListCellText(const QTreeWidget* list, int row, int column);

// <0 when row1 sorts first, 0 when equal, >0 after; the direction is applied.
int CompareListCells(int row1, int row2, const ListSortContext& context);
// The compare of two rows named by their item data.
int ListSortCompare(std::int64_t itemData1, std::int64_t itemData2, const ListSortContext& context);
// Three-way compare of two cell texts by type (ascending).
int CompareCellTexts(const QString& a, const QString& b, int type);

// Values the compare reads from a cell text.
std::int32_t ParseLeadingInt32(const QString& text);
std::uint64_t ParseSize(const QString& text);
std::uint32_t ParseIPv4HostOrder(const QString& text);

// Sorts context.List's rows with ListSortCompare (the selection and current row stay on their
// items). Fills RowCache first when fillCache is set.
void SortListRows(ListSortContext& context, bool fillCache = true);

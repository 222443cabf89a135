/*
 * Sorts the top-level rows of a tree widget by one column. SortListRows notes each row's item
 * data, sorts a list of row numbers with ListSortCompare, then takes the items out and adds them
 * back in the new order. ListSortCompare turns item data back into rows, lets a caller's compare
 * decide first and falls back on the cell texts, which CompareCellTexts reads as text, integer,
 * size or IPv4 address. The list must keep its old order while rows are compared, because cells
 * are read from it by row number.
 */
#include "gui/base/ListSort.h"

#include <QTreeWidget>

#include <algorithm>
#include <compare>
#include <limits>
#include <vector>

namespace {

int Sign(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

// Leading blanks, an optional sign, then decimal digits, as the C conversions read them;
// the value saturates instead of overflowing.
std::int64_t ParseLeadingDigits(const QString& text, std::int64_t limit)
{
    int i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i].unicode() - '0';
        // Checked before multiplying, so that value * 10 + digit cannot pass limit. With limit
        // 2147483648 and 214748364 read so far, an 8 still fits, since (2147483648 - 8) / 10 is
        // 214748364; a 9 gives 214748363 and saturates.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// A row that is not found stays -1. A filled RowCache is the only source, with no search of the
// list after a miss, so it must match the present row order. Otherwise the list is scanned from
// the top and the first row with the data wins.
void FindRows(const ListSortContext& context, std::int64_t a, std::int64_t b, int& rowA, int& rowB)
{
    rowA = -1;
    rowB = -1;
    if (!context.RowCache.empty()) {
        if (auto it = context.RowCache.find(a); it != context.RowCache.end())
            rowA = it->second;
        if (auto it = context.RowCache.find(b); it != context.RowCache.end())
            rowB = it->second;
        return;
    }
    const int count = context.List ? context.List->topLevelItemCount() : 0;
    for (int row = 0; row < count && (rowA < 0 || rowB < 0); ++row) {
        const std::int64_t data = ListItemData(context.List, row);
        if (rowA < 0 && data == a)
            rowA = row;
        if (rowB < 0 && data == b)
            rowB = row;
    }
}

} // namespace

std::int64_t ListItemData(const QTreeWidget* list, int row)
{
    const QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    return item ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

QString ListCellText(const QTreeWidget* list, int row, int column)
{
    const QTreeWidgetItem* item = (list && row >= 0) ? list->topLevelItem(row) : nullptr;
    return item ? item->text(column) : QString();
}

std::int32_t ParseLeadingInt32(const QString& text)
{
    // The limit is one above the largest int32, so that -2147483648 can be read in full; the clamp
    // then brings a positive 2147483648 down to 2147483647.
    const std::int64_t value = ParseLeadingDigits(text, std::int64_t{1} << 31);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t ParseSize(const QString& text)
{
    // A negative number counts as 0. 5K becomes 5 << 10 = 5120; without one of the three letters
    // at the end the shift stays 0.
    const std::int64_t number = std::max<std::int64_t>(
        0, ParseLeadingDigits(text, std::numeric_limits<std::int64_t>::max()));
    std::uint64_t value = static_cast<std::uint64_t>(number);
    unsigned shift = 0;
    if (text.endsWith('K'))
        shift = 10;
    else if (text.endsWith('M'))
        shift = 20;
    else if (text.endsWith('G'))
        shift = 30;
    // A size too large to scale sorts as the largest possible one.
    if (shift && value > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::numeric_limits<std::uint64_t>::max();
    return value << shift;
}

std::uint32_t ParseIPv4HostOrder(const QString& text)
{
    const QStringList parts = text.trimmed().split('.');
    if (parts.size() != 4)
        return 0xFFFFFFFFu;
    std::uint32_t value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok, 10);
        if (!ok || part.isEmpty() || byte > 255 || !part[0].isDigit())
            return 0xFFFFFFFFu;
        value = (value << 8) | byte;
    }
    return value;
}

int CompareCellTexts(const QString& a, const QString& b, int type)
{
    switch (type) {
    case LIST_SORT_INTEGER: return Sign(ParseLeadingInt32(a) <=> ParseLeadingInt32(b));
    case LIST_SORT_SIZE: return Sign(ParseSize(a) <=> ParseSize(b));
    case LIST_SORT_IPV4: return Sign(ParseIPv4HostOrder(a) <=> ParseIPv4HostOrder(b));
    default: {
        const int result = QString::compare(a, b, Qt::CaseInsensitive);
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    }
}

int CompareListCells(int row1, int row2, const ListSortContext& context)
{
    const int result =
        CompareCellTexts(ListCellText(context.List, row1, context.Column),
                         ListCellText(context.List, row2, context.Column), context.Type);
    return context.Ascending ? result : -result;
}

int ListSortCompare(std::int64_t itemData1, std::int64_t itemData2, const ListSortContext& context)
{
    int row1 = -1;
    int row2 = -1;
    FindRows(context, itemData1, itemData2, row1, row2);
    // A non-zero result is returned as it is: context.Ascending is not applied to it, and the rows
    // passed in can be -1.
    if (context.Compare) {
        if (const int result = context.Compare(row1, row2, context))
            return result;
    }
    return CompareListCells(row1, row2, context);
}

void SortListRows(ListSortContext& context, bool fillCache)
{
    QTreeWidget* list = context.List;
    if (!list)
        return;
    const int count = list->topLevelItemCount();
    std::vector<std::int64_t> order;
    order.reserve(static_cast<std::size_t>(count));
    if (fillCache)
        context.RowCache.clear();
    for (int row = 0; row < count; ++row) {
        const std::int64_t data = ListItemData(list, row);
        order.push_back(data);
        // emplace keeps the first row for a repeated item data, the same one the scan in FindRows
        // would give.
        if (fillCache)
            context.RowCache.emplace(data, row);
    }
    // Rows are found by their item data while the list still holds its old order; moving the
    // items happens once the order is known.
    std::vector<int> rows(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        rows[static_cast<std::size_t>(row)] = row;
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        return ListSortCompare(order[static_cast<std::size_t>(a)],
                               order[static_cast<std::size_t>(b)], context) < 0;
    });
    // Taking the items out loses the current row and the selection, so both are noted first.
    QTreeWidgetItem* current = list->currentItem();
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    std::vector<QTreeWidgetItem*> items(static_cast<std::size_t>(count));
    // From the last row to the first, so that taking an item does not shift the rows still to be
    // taken.
    for (int row = count - 1; row >= 0; --row)
        items[static_cast<std::size_t>(row)] = list->takeTopLevelItem(row);
    QList<QTreeWidgetItem*> sorted;
    sorted.reserve(count);
    for (int row : rows)
        sorted.append(items[static_cast<std::size_t>(row)]);
    list->addTopLevelItems(sorted);
    // The current item comes before the selection, because setting it can itself change what is
    // selected.
    if (current)
        list->setCurrentItem(current);
    for (QTreeWidgetItem* item : selected)
        item->setSelected(true);
    // The cached rows belong to the old order and no longer fit the list.
    if (fillCache)
        context.RowCache.clear();
}

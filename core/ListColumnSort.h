#pragma once
// The compare routine for sorting a list's rows by one column.
#include <cstdint>
#include <functional>
#include <string>

enum : int {
    LIST_COLUMN_TEXT = 0,
    LIST_COLUMN_INTEGER = 1,
    LIST_COLUMN_IPV4 = 2,
    LIST_COLUMN_TEXT_2 = 3, // compared as text, like 0
};

struct ListColumnSortContext {
    // The text of the row holding this item data in a column (empty when there is none): what
    // the list shows.
    std::function<std::string(std::intptr_t itemData, int column)> ItemText;
    int Column = 0;
    int Ascending = 1;
    int CompareType = LIST_COLUMN_TEXT;
};

// Negative, 0 or positive as the first item sorts before, with or after the second: text
// without case, whole numbers, or dotted IPv4 addresses by their value; reversed unless
// ascending.
int CompareListItemsByColumn(std::intptr_t item1, std::intptr_t item2,
                             const ListColumnSortContext& context);

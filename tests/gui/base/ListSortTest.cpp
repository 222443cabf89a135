// Sorting report lists by column: the compare rules of each column type, the direction, the
// row cache, and a large list with many equal cells (a compare that is no strict weak order
// makes the sort read out of range, which AddressSanitizer reports).
#include <QTest>
#include <QTreeWidget>

#include <random>

#include "gui/base/ListSort.h"

namespace {

// A list of one column whose row i carries item data 100 + i.
void Fill(QTreeWidget& list, const QStringList& cells)
{
    // Deletes the items of an earlier call, so the same list can be filled again and starts from
    // the original order.
    list.clear();
    list.setColumnCount(1);
    for (int i = 0; i < cells.size(); ++i) {
        auto* item = new QTreeWidgetItem(QStringList{cells[i]});
        // The numbers start at 100 so that item data cannot pass for a row index: a sort that
        // mixes up the two finds no such row.
        item->setData(0, Qt::UserRole, 100 + i);
        list.addTopLevelItem(item);
    }
}

// Reads the texts from top to bottom, which is the order the user would see after a sort.
QStringList Column(const QTreeWidget& list)
{
    QStringList cells;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        cells.append(list.topLevelItem(row)->text(0));
    return cells;
}

} // namespace

class ListSortTest : public QObject {
    Q_OBJECT
private slots:
    void sortsByColumnType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("expected");
        // K stands for 1024, so the cells read as 921600, 1048576, 2147483648 and 5. Compared as
        // text, "1M" would come first.
        QTest::newRow("sizes with units")
            << int(LIST_SORT_SIZE) << true << QStringList{"900K", "1M", "2G", "5"}
            << QStringList{"5", "900K", "1M", "2G"};
        // "1m" reads as plain 1 and so comes before 2, while "1K" is 1024.
        QTest::newRow("lower-case unit is no unit")
            << int(LIST_SORT_SIZE) << true << QStringList{"2", "1m", "1K"}
            << QStringList{"1m", "2", "1K"};
        // 2G is 2147483648, one more than a signed 32-bit number holds, so the sizes have to be
        // compared in a wider type.
        QTest::newRow("sizes past 2^31")
            << int(LIST_SORT_SIZE) << true << QStringList{"3G", "2G", "5000000000"}
            << QStringList{"2G", "3G", "5000000000"};
        QTest::newRow("integers") << int(LIST_SORT_INTEGER) << true << QStringList{"12", "9", "100"}
                                  << QStringList{"9", "12", "100"};
        // The same cells as in the row before, now compared character by character: "100" comes
        // before "12" because 0 is less than 2, and "9" comes last.
        QTest::newRow("integers as text")
            << int(LIST_SORT_TEXT) << true << QStringList{"12", "9", "100"}
            << QStringList{"100", "12", "9"};
        // Wrapped to 32 bits, 3000000000 would become -1294967296 and sort before -5.
        QTest::newRow("integers past int32 saturate, not wrap")
            << int(LIST_SORT_INTEGER) << true << QStringList{"3000000000", "-5", "7"}
            << QStringList{"-5", "7", "3000000000"};
        QTest::newRow("addresses")
            << int(LIST_SORT_IPV4) << true << QStringList{"192.168.0.1", "10.0.0.2", "10.0.0.10"}
            << QStringList{"10.0.0.2", "10.0.0.10", "192.168.0.1"};
        QTest::newRow("addresses descending")
            << int(LIST_SORT_IPV4) << false << QStringList{"10.0.0.2", "192.168.0.1", "10.0.0.10"}
            << QStringList{"192.168.0.1", "10.0.0.10", "10.0.0.2"};
        QTest::newRow("addresses across 128.0.0.0")
            << int(LIST_SORT_IPV4) << true
            << QStringList{"200.0.0.1", "10.0.0.1", "127.255.255.255", "128.0.0.0"}
            << QStringList{"10.0.0.1", "127.255.255.255", "128.0.0.0", "200.0.0.1"};
        QTest::newRow("unreadable address sorts last")
            << int(LIST_SORT_IPV4) << true << QStringList{"abc", "255.255.255.254", "1.2.3.4"}
            << QStringList{"1.2.3.4", "255.255.255.254", "abc"};
        // By character code the capitals would come first: Alpha, Gamma, alpha2, beta.
        QTest::newRow("text ignores case")
            << int(LIST_SORT_TEXT) << true << QStringList{"beta", "Alpha", "alpha2", "Gamma"}
            << QStringList{"Alpha", "alpha2", "beta", "Gamma"};
    }
    void sortsByColumnType()
    {
        QFETCH(int, type);
        QFETCH(bool, ascending);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, expected);
        QTreeWidget list;
        Fill(list, cells);
        ListSortContext context;
        context.List = &list;
        context.Type = type;
        context.Ascending = ascending;
        SortListRows(context);
        QCOMPARE(Column(list), expected);
        // The same order without the row cache (rows found by scanning the item data).
        Fill(list, cells);
        SortListRows(context, false);
        QCOMPARE(Column(list), expected);
    }

    // Each cell is also compared under types it does not fit, such as "x" as an address, because
    // unreadable cells must be equal to themselves too. The last two checks show that equality
    // goes by value: 1024 and 1K are the same size in either order.
    void equalCellsCompareEqualBothWays()
    {
        for (int type : {LIST_SORT_TEXT, LIST_SORT_INTEGER, LIST_SORT_SIZE, LIST_SORT_IPV4}) {
            for (const char* cell : {"1K", "10.0.0.1", "", "x"})
                QCOMPARE(CompareCellTexts(cell, cell, type), 0);
        }
        QCOMPARE(CompareCellTexts("1024", "1K", LIST_SORT_SIZE), 0);
        QCOMPARE(CompareCellTexts("1K", "1024", LIST_SORT_SIZE), 0);
    }

    void missingRowReadsAsEmpty()
    {
        QTreeWidget list;
        // Gives "5" the item data 100 and "abc" 101. Those are the numbers ListSortCompare takes
        // below, not row indexes.
        Fill(list, {"5", "abc"});
        ListSortContext context;
        context.List = &list;
        context.Type = LIST_SORT_TEXT;
        // Item data 999 names no row: its cell is empty and sorts before any text.
        QVERIFY(ListSortCompare(999, 100, context) < 0);
        context.Type = LIST_SORT_IPV4;
        QCOMPARE(ListSortCompare(999, 101, context), 0); // both unreadable addresses
    }

    void callerCompareDecidesFirst()
    {
        QTreeWidget list;
        Fill(list, {"a", "b", "c"});
        ListSortContext context;
        context.List = &list;
        // This function is given row indexes, 0 to 2, and not the item data 100 to 102. A result
        // of 0 leaves the pair to the compare by column type, which puts "a" before "b".
        context.Compare = [](int row1, int row2, const ListSortContext&) {
            // Row 2 ("c") first, the rest by text.
            return row1 == 2 ? -1 : (row2 == 2 ? 1 : 0);
        };
        SortListRows(context);
        QCOMPARE(Column(list), (QStringList{"c", "a", "b"}));
    }

    // The three cells differ, so there is no tie that could leave two rows in the same order in
    // both directions. The second sort starts from the result of the first, as it does when a user
    // changes the direction.
    void twoSortsWithInvertedDirectionReverse()
    {
        QTreeWidget list;
        Fill(list, {"3", "1", "2"});
        ListSortContext context;
        context.List = &list;
        context.Type = LIST_SORT_INTEGER;
        SortListRows(context);
        const QStringList up = Column(list);
        context.Ascending = false;
        SortListRows(context);
        QStringList down = Column(list);
        std::reverse(down.begin(), down.end());
        QCOMPARE(down, up);
    }

    void largeListWithManyEqualSizes()
    {
        QTreeWidget list;
        list.setColumnCount(1);
        // The fixed seed gives the same sequence of numbers on each run, so a failure can be
        // repeated.
        std::mt19937 random(7);
        const QStringList units{"", "K", "M"};
        QList<QTreeWidgetItem*> items;
        for (int i = 0; i < 10000; ++i) {
            // Five digits and three units make 15 texts but only 13 sizes, since 0, 0K and 0M are
            // all zero. Spread over 10000 rows, nearly every compare meets ties, and some of them
            // are between different texts.
            auto* item = new QTreeWidgetItem(
                QStringList{QString::number(random() % 5) + units[int(random() % 3)]});
            // The data is the original position, so within a group of equal sizes it must still
            // rise after the sort.
            item->setData(0, Qt::UserRole, i);
            items.append(item);
        }
        list.addTopLevelItems(items);
        ListSortContext context;
        context.List = &list;
        context.Type = LIST_SORT_SIZE;
        SortListRows(context);
        QCOMPARE(list.topLevelItemCount(), 10000);
        for (int row = 1; row < list.topLevelItemCount(); ++row) {
            QVERIFY(ParseSize(list.topLevelItem(row - 1)->text(0)) <=
                    ParseSize(list.topLevelItem(row)->text(0)));
            // Equal sizes keep their previous order.
            if (ParseSize(list.topLevelItem(row - 1)->text(0)) ==
                ParseSize(list.topLevelItem(row)->text(0)))
                QVERIFY(list.topLevelItem(row - 1)->data(0, Qt::UserRole).toInt() <
                        list.topLevelItem(row)->data(0, Qt::UserRole).toInt());
        }
    }

    void selectionStaysOnItsItems()
    {
        QTreeWidget list;
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        Fill(list, {"c", "a", "b"});
        // "c" is in the first row and ends up in the last. A selection tied to the row instead of
        // the item would show "a" afterwards.
        list.topLevelItem(0)->setSelected(true);
        list.setCurrentItem(list.topLevelItem(0));
        ListSortContext context;
        context.List = &list;
        SortListRows(context);
        QCOMPARE(list.currentItem()->text(0), QString("c"));
        QCOMPARE(list.selectedItems().size(), 1);
        QCOMPARE(list.selectedItems().first()->text(0), QString("c"));
    }
};

// QTEST_MAIN sets up a QApplication when the widgets module is in the build, and the tree widgets
// above need one before they are created.
QTEST_MAIN(ListSortTest)
#include "ListSortTest.moc"

// Traffic statistics over traffic files written by the engine's own writer: today's figures at
// opening, sums over a range with each day rounded down on its own, the K and M forms, the
// export (quoted CSV with a header only for the extension "csv") and the size sort.
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include "gui/GuiFixture.h"
#include "gui/dialogs/DlgNetworkTraffic.h"
#include "gui/main/MonitorFixture.h"

namespace {

// Joins name and size of each top-level row, as in "alice=0 K", in the order shown. One comparison
// thus covers the contents, the formatting and the sorting.
QStringList Rows(const QTreeWidget* list)
{
    QStringList rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        rows.append(list->topLevelItem(row)->text(0) + '=' + list->topLevelItem(row)->text(1));
    return rows;
}

} // namespace

class DlgNetworkTrafficTest : public MonitorHomeTest {
    Q_OBJECT

private slots:
    void todayAtOpening_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<QString>("shown");
        // Received and sent bytes are added, then divided by 1024 with the rest dropped: 600 /
        // 1024 gives 0.
        QTest::newRow("below one K") << qint64(600) << qint64(0) << "0 K";
        QTest::newRow("just below one M") << qint64(1048575) << qint64(0) << "1023 K";
        // The two directions are added before rounding: 1048000 + 576 = 1048576, exactly 1 M.
        // Rounded apart they would give 1023 K and 0 K.
        QTest::newRow("one M") << qint64(1048000) << qint64(576) << "1 M";
        // M is the largest unit, so 1610612736 / 1048576 is shown as 1536 M.
        QTest::newRow("one and a half G") << qint64(1610612736) << qint64(0) << "1536 M";
        // Each direction is 2^32 bytes, which a 32-bit counter would wrap to zero. The sum of 2^33
        // bytes is 8192 M.
        QTest::newRow("sums past 32 bits") << qint64(4294967296) << qint64(4294967296) << "8192 M";
    }
    void todayAtOpening()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, sent);
        QFETCH(QString, shown);
        RecordingHooks hooks;
        SetUpFolder(hooks);
        WriteDayTraffic(m_folder, m_today, {{"alice", received, sent}});
        // The day before has a file too, and bob must not appear: opening the window lists today
        // alone, without a call to ListData.
        WriteDayTraffic(m_folder, LocalNoon(2026, 12, 14), {{"bob", 5000, 0}});
        CDlgNetworkTraffic window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(Rows(window.List()), QStringList{"alice=" + shown});
        QCOMPARE(window.StartText(), QStringLiteral("20261215"));
        QCOMPARE(window.EndText(), QStringLiteral("20261215"));
    }

    void rangeSums_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("rows");
        // Files: the 13th (alice 600 B, user 2048 B), 14th (alice 600 B, User 1 M),
        // 15th (alice 600 B, carol 1023 K).
        QTest::newRow("three days, each rounded down first")
            << "20261213"
            << "20261215" << QStringList{"alice=0 K", "user=2 K", "User=1 M", "carol=1023 K"};
        QTest::newRow("one day") << "20261214"
                                 << "20261214" << QStringList{"alice=0 K", "User=1 M"};
        // Reversed ends are not swapped; the range is simply empty.
        QTest::newRow("start after end") << "20261215"
                                         << "20261213" << QStringList{};
        QTest::newRow("no file in range") << "20250101"
                                          << "20250131" << QStringList{};
    }
    void rangeSums()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, rows);
        RecordingHooks hooks;
        SetUpFolder(hooks);
        WriteDayTraffic(m_folder, LocalNoon(2026, 12, 13),
                        {{"alice", 600, 0}, {"user", 1024, 1024}});
        WriteDayTraffic(m_folder, LocalNoon(2026, 12, 14),
                        {{"alice", 300, 300}, {"User", 1048576, 0}});
        WriteDayTraffic(m_folder, LocalNoon(2026, 12, 15),
                        {{"alice", 0, 600}, {"carol", 1047552, 0}});
        CDlgNetworkTraffic window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SetRange(start, end);
        // The list already holds today's rows from opening. They must be replaced and not added
        // to, or carol would turn up in the row for the 14th.
        window.ListData();
        QCOMPARE(Rows(window.List()), rows);
    }

    void exportFile_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("chosenName");
        QTest::addColumn<QString>("proposedName");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("folderOpened");
        // Each field is quoted, so the comma in a name does not split it, and a quote inside a
        // name is doubled. Lines end in CR LF, the last one included.
        const QByteArray table = "\"Account\",\"Network Traffic\"\r\n"
                                 "\"al\"\"ice, jr\",\"1 M\"\r\n"
                                 "\"bob\",\"3 K\"\r\n";
        QTest::newRow("one day proposes today") << "20261213"
                                                << "20261213"
                                                << "out.csv"
                                                << "data20261215.csv" << table << true;
        // Only the 13th has a file, so the table matches the one-day row and just the proposed
        // name changes.
        QTest::newRow("a range proposes both ends") << "20261213"
                                                    << "20261214"
                                                    << "out.csv"
                                                    << "data20261213-20261214.csv" << table << true;
        // The extension is compared with case, so "CSV" gets neither a table nor an opened folder.
        QTest::newRow("capital extension stays empty")
            << "20261213"
            << "20261213"
            << "out.CSV"
            << "data20261215.csv" << QByteArray() << false;
    }
    void exportFile()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, chosenName);
        QFETCH(QString, proposedName);
        QFETCH(QByteArray, written);
        QFETCH(bool, folderOpened);
        RecordingHooks hooks;
        SetUpFolder(hooks);
        WriteDayTraffic(m_folder, LocalNoon(2026, 12, 13),
                        {{"al\"ice, jr", 1048576, 0}, {"bob", 3072, 0}});
        CDlgNetworkTraffic window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SetRange(start, end);
        window.ListData();
        // The chosen path differs from the proposed one in folder and name, so the test shows that
        // the answer decides where the file goes.
        const QString chosen = QString::fromStdString(m_home->Path(chosenName.toStdString()));
        // Must be set before Export, which asks for the file name while it runs.
        hooks.SaveAnswer = chosen;
        window.Export();
        QCOMPARE(hooks.SaveProposals,
                 QStringList{QDir(QString::fromStdString(m_folder)).filePath(proposedName)});
        QCOMPARE(ReadAll(chosen), written);
        QCOMPARE(hooks.Opened.size(), folderOpened ? 1 : 0);
    }

    void cancelledExportWritesNothing()
    {
        RecordingHooks hooks;
        SetUpFolder(hooks);
        CDlgNetworkTraffic window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // An empty answer stands for a cancelled dialog.
        hooks.SaveAnswer.clear();
        window.Export();
        QCOMPARE(QDir(QString::fromStdString(m_home->Dir())).entryList({"*.csv"}, QDir::Files),
                 QStringList{});
        QVERIFY(hooks.Opened.isEmpty());
    }

    void sortsBySize()
    {
        RecordingHooks hooks;
        SetUpFolder(hooks);
        CDlgNetworkTraffic window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The totals are given in K, not in bytes: 1023 stays "1023 K", 1024 becomes "1 M" and
        // 2048 becomes "2 M".
        window.ShowTotals({{"a", 2048}, {"b", 5}, {"c", 1023}, {"d", 5}, {"e", 1024}});
        // Header clicks are received by the viewport, so the click goes there, 5 pixels inside the
        // second column.
        QTest::mouseClick(window.List()->header()->viewport(), Qt::LeftButton, {},
                          QPoint(window.List()->header()->sectionPosition(1) + 5, 5));
        // The order follows the numbers behind the texts. Sorted as text, "1 M" would come first
        // and "5 K" last. The equal sizes of b and d keep the order in which they were given.
        QCOMPARE(Rows(window.List()),
                 (QStringList{"b=5 K", "d=5 K", "c=1023 K", "e=1 M", "a=2 M"}));
    }
};

QTEST_MAIN(DlgNetworkTrafficTest)
#include "DlgNetworkTrafficTest.moc"

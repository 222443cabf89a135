// The connection-information window fed as the engine feeds it: log lines cut into columns
// (red for refused requests), the log list's trimming, the account rows' current website and
// figures, the connection list following connections that open and close, the history from
// today's log, copying, clearing the logs, and the widths and tab kept between showings.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include "accounts/AccessLogFile.h"
#include "accounts/ServiceAccount.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/main/DlgUserInfo.h"
#include "gui/main/MonitorFixture.h"
#include "gui/main/UserInfoText.h"

namespace {

QStringList RowTexts(const QTreeWidget* list)
{
    QStringList rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column)
            cells.append(list->topLevelItem(row)->text(column));
        rows.append(cells.join('|'));
    }
    return rows;
}

// addressNet holds the first address byte in its lowest byte: 0x0501a8c0 is c0, a8, 01, 05 from
// the low end, shown as 192.168.1.5. An address of 0 is shown as 0.0.0.0.
AccountRecord Account(const char* name, std::uint32_t addressNet, int maxConn)
{
    AccountRecord account;
    account.UserName = name;
    account.IPAddressLow = addressNet;
    account.MaxConn = maxConn;
    return account;
}

const QString ExampleLine = QStringLiteral(
    "192.168.1.5 - alice [15/Dec/2026:10:11:12 +0800] \"GET http://a/ HTTP/1.1\" 404 5120 "
    "\"HTTP\" \"Title\"");

// The window without the modal windows it opens.
class TestUserInfo : public CDlgUserInfo {
public:
    // The overrides below only count, so a command can be checked without a modal window that
    // would hold up the test.
    int TrafficOpened = 0;
    int AnalysisOpened = 0;

protected:
    void OpenTrafficStatistics() override { ++TrafficOpened; }
    void OpenLogAnalysis() override { ++AnalysisOpened; }
};

} // namespace

class DlgUserInfoTest : public MonitorHomeTest {
    Q_OBJECT
    void SetUp(RecordingHooks& hooks)
    {
        // Folder, clock and accounts are set before a test builds its window, because the window
        // already shows today's log and the account rows once it is open.
        SetUpFolder(hooks);
        g_DataAccount.SetAccounts({Account("alice", 0x0501a8c0, 3), Account("bob", 0, -1)});
    }

    static void Open(CDlgUserInfo& window)
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

private slots:
    // The first word becomes the address, the third the user, and the time is cut out of the date.
    // Quoted parts other than the status and size are joined with blanks and end with one more
    // blank, hence the blank before the status in each expected row.
    void logLineFields_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("status");
        QTest::newRow("request line")
            << ExampleLine << "10:11:12|alice|192.168.1.5|GET http://a/ HTTP/1.1 HTTP Title "
            << 404;
        // Without a number after the request the row counts as status 200, so it stays in the
        // normal colour.
        QTest::newRow("without a status")
            << "10.0.0.1 - bob [15/Dec/2026:01:02:03 +0800] \"CONNECT x:443\""
            << "01:02:03|bob|10.0.0.1|CONNECT x:443 " << 200;
        // Fields go by position even in a line that is no log line: "just" lands in the address
        // column and "words" in the user column, while the missing request leaves a single blank.
        QTest::newRow("without quotes") << "just some words here 12:34:56 more"
                                        << "12:34:56|words|just| " << 200;
        QTest::newRow("title with markup")
            << "10.0.0.2 - - [15/Dec/2026:10:11:12 +0800] \"GET /x HTTP/1.1\" 200 1 \"HTTP\" "
               "\"<b>bold</b>\""
            << "10:11:12|-|10.0.0.2|GET /x HTTP/1.1 HTTP <b>bold</b> " << 200;
        // Quotes inside the title belong to it, so the title must run to the last quote of the
        // line and not to the next one.
        QTest::newRow("title with quotes")
            << "10.0.0.2 - - [15/Dec/2026:10:11:12 +0800] \"GET /x HTTP/1.1\" 200 1 \"HTTP\" "
               "\"Today's news, \"live\"\""
            << "10:11:12|-|10.0.0.2|GET /x HTTP/1.1 HTTP Today's news, \"live\" " << 200;
        // The two blanks at the end are the one before the empty title and the one after it.
        QTest::newRow("empty title")
            << "10.0.0.2 - - [15/Dec/2026:10:11:12 +0800] \"GET /x HTTP/1.1\" 200 1 \"HTTP\" \"\""
            << "10:11:12|-|10.0.0.2|GET /x HTTP/1.1 HTTP  " << 200;
    }
    void logLineFields()
    {
        QFETCH(QString, line);
        QFETCH(QString, row);
        QFETCH(int, status);
        RecordingHooks hooks;
        SetUp(hooks);
        CDlgUserInfo window;
        Open(window);
        window.AddLogLine(line);
        QTreeWidget* list = window.LogList();
        QCOMPARE(RowTexts(list), QStringList{row});
        QTreeWidgetItem* item = list->topLevelItem(0);
        // The status has no column of its own; it is kept as user data on the first cell.
        QCOMPARE(item->data(0, Qt::UserRole).toInt(), status);
        const bool red = status == 403 || status == 404;
        for (int column = 0; column < 4; ++column)
            QCOMPARE(item->foreground(column).color() == QColor(Qt::red), red);
        // Tooltips show the text as written, never as markup.
        QVERIFY(!item->toolTip(3).contains("<b>"));
    }

    void logListTrimming_data()
    {
        QTest::addColumn<int>("rowsBefore");
        QTest::addColumn<bool>("stopScroll");
        QTest::addColumn<int>("rowsAfter");
        // The limit is passed only by the 41st row. Then five old rows and the new one stay, which
        // makes 6, while 39 + 1 = 40 is still left alone.
        QTest::newRow("39 + 1") << 39 << false << 40;
        QTest::newRow("40 + 1 keeps the newest five") << 40 << false << 6;
        QTest::newRow("stop scroll lets it grow") << 40 << true << 41;
    }
    void logListTrimming()
    {
        QFETCH(int, rowsBefore);
        QFETCH(bool, stopScroll);
        QFETCH(int, rowsAfter);
        RecordingHooks hooks;
        SetUp(hooks);
        CDlgUserInfo window;
        Open(window);
        for (int index = 0; index < rowsBefore; ++index)
            window.AddLogLine(QStringLiteral("10.0.0.%1 - u%1 [x:1:2:3 +0]").arg(index));
        // Set only after the list is filled, so that it decides the fate of the last line alone.
        window.SetStopScroll(stopScroll);
        window.AddLogLine(QStringLiteral("10.0.1.1 - last [x:1:2:3 +0]"));
        QCOMPARE(window.LogList()->topLevelItemCount(), rowsAfter);
        QCOMPARE(window.LogList()->topLevelItem(rowsAfter - 1)->text(1), QStringLiteral("last"));
        // Of u0 to u39 the newest five are u35 to u39, so u35 must now be on top, with "last" as
        // the sixth row.
        if (!stopScroll && rowsBefore == 40)
            QCOMPARE(window.LogList()->topLevelItem(0)->text(1), QStringLiteral("u35"));
    }

    void accountRowsFollowTheEngine()
    {
        RecordingHooks hooks;
        SetUp(hooks);
        // Set before the window opens, since the traffic total is already in the first rows. The
        // connection column still reads 0/0 there; alice's limit of 3 appears only after the
        // refresh below.
        hooks.Engine->Answers["GetUserTrafficTotalKb alice"] = 2048;
        CDlgUserInfo window;
        Open(window);
        QCOMPARE(RowTexts(window.AccountList()),
                 (QStringList{"alice|192.168.1.5|0/0|0|2048K|", "bob|0.0.0.0|0/0|0|0K|"}));

        // "Bob" in the log has to find the account "bob", so names match whatever their case. The
        // website cell changes with the log line itself, without a refresh.
        window.AddLogLine(QStringLiteral("10.0.0.7 - Bob [15/Dec/2026:10:11:12 +0800] "
                                         "\"GET http://site/page HTTP/1.1\" 200 1 \"HTTP\" \"T\""));
        QCOMPARE(window.AccountList()->topLevelItem(1)->text(5),
                 QStringLiteral("http://site/page"));

        hooks.Engine->Answers["GetUserConnections alice"] = 2;
        hooks.Engine->Answers["GetUserConnections bob"] = 4;
        hooks.Engine->Answers["GetUserBandwidth bob"] = 512;
        hooks.Engine->Answers["GetUserTrafficTotalKb bob"] = 7;
        window.SelectTab(CDlgUserInfo::TAB_ACCOUNT);
        // Clearing here drops the calls made by opening and by changing tabs, so the comparison
        // below sees exactly one refresh.
        hooks.Engine->Calls.clear();
        window.Refresh();
        QCOMPARE(RowTexts(window.AccountList()),
                 (QStringList{"alice|192.168.1.5|2/3|0|2048K|",
                              "bob|0.0.0.0|4/-1|512|7K|http://site/page"}));
        // A refresh asks for the two overall counts and then only for what the shown tab needs:
        // three figures for each account here, and none of them on the address tab further down.
        QCOMPARE(hooks.Engine->Calls,
                 (QStringList{"GetConnectionCount", "GetUserCount", "GetUserConnections alice",
                              "GetUserBandwidth alice", "GetUserTrafficTotalKb alice",
                              "GetUserConnections bob", "GetUserBandwidth bob",
                              "GetUserTrafficTotalKb bob"}));

        // The connection list is asked for without waiting: it comes back as an event.
        window.SelectTab(CDlgUserInfo::TAB_IP);
        hooks.Engine->Calls.clear();
        window.Refresh();
        QCOMPARE(hooks.Engine->Calls,
                 (QStringList{"GetConnectionCount", "GetUserCount", "RequestConnectionList"}));
    }

    void connectionListFollowsConnections()
    {
        struct Step {
            const char* Text;
            QStringList Rows;
        };
        const Step steps[] = {
            {"16820416 3 alice\r\n-939415360 1 bob\r\n",
             {"192.168.0.1|3|alice", "192.168.1.200|1|bob"}},
            // bob's address closed, a new one opened, alice's count changed.
            {"33597632 1\r\n16820416 5 alice\r\n", {"192.168.0.1|5|alice", "192.168.0.2|1|"}},
            {"garbage\r\n\r\n", {}},
        };
        RecordingHooks hooks;
        SetUp(hooks);
        CDlgUserInfo window;
        Open(window);
        // All steps use one window, so each starts from the rows the step before left. In the
        // second, alice keeps her first place although the text now names her last, and the new
        // address is added below; in the third, unreadable text empties the list.
        for (const Step& step : steps) {
            window.UpdateConnectionList(QString::fromLatin1(step.Text));
            QCOMPARE(RowTexts(window.AddressList()), step.Rows);
        }
    }

    // The text exactly as the engine's account service words it.
    void connectionListFromTheEngine()
    {
        RecordingHooks hooks;
        SetUp(hooks);
        CDlgUserInfo window;
        Open(window);
        const std::string text = FormatConnectionListLine(0x0501a8c0, 3, "alice") +
                                 FormatConnectionListLine(0xfe00000a, 12, "") +
                                 FormatConnectionListLine(0x0100007f, 1, "bob");
        window.UpdateConnectionList(QString::fromStdString(text));
        QCOMPARE(RowTexts(window.AddressList()),
                 (QStringList{"192.168.1.5|3|alice", "10.0.0.254|12|", "127.0.0.1|1|bob"}));
    }

    void historyFromTodaysLog_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstUser");
        QByteArray thirty = "00000030\r\n";
        QByteArray twenty = "00000020\r\n";
        // The users u0 to u29 number the lines. The last 20 of 30 are u10 to u29, so u10 is
        // expected first; the twenty-line file is shown whole from u0.
        for (int index = 0; index < 30; ++index) {
            const QByteArray line = "10.0.0.1 - u" + QByteArray::number(index) +
                                    " [15/Dec/2026:10:11:12 +0800] \"GET / HTTP/1.1\" 200 1 "
                                    "\"HTTP\" \"t\"\r\n";
            thirty += line;
            if (index < 20)
                twenty += line;
        }
        QTest::newRow("30 lines show the last 20") << thirty << 20 << "u10";
        QTest::newRow("exactly 20 show all") << twenty << 20 << "u0";
        QTest::newRow("no line end shows nothing") << QByteArray("10.0.0.1 - u [x]") << 0 << "";
        QByteArray large = "00009999\r\n";
        // mid(10) skips the ten-byte first line, so the file keeps a single one at its start.
        // Whole blocks of thirty lines are added until 50000 bytes are reached, so the end is
        // again u10 to u29.
        while (large.size() < 50000)
            large += thirty.mid(10);
        QTest::newRow("a large file is read from its end") << large << 20 << "u10";
    }
    void historyFromTodaysLog()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, rows);
        QFETCH(QString, firstUser);
        RecordingHooks hooks;
        SetUp(hooks);
        // The file name carries the date of the fixed clock, 15 December 2026. The file of the day
        // before holds a line too, which would show up in the counts if the wrong day were read.
        m_home->Write("Log/log20261215.txt", file.toStdString());
        m_home->Write("Log/log20261214.txt", "00000001\r\n1.1.1.1 - yesterday [x]\r\n");
        CDlgUserInfo window;
        Open(window);
        QCOMPARE(window.LogList()->topLevelItemCount(), rows);
        if (rows > 0)
            QCOMPARE(window.LogList()->topLevelItem(0)->text(1), firstUser);
    }

    void historyOfTheSingleLogFile()
    {
        RecordingHooks hooks;
        SetUp(hooks);
        // Replaces the daily setting made by SetUp: with it off, the history has to come from
        // log.txt and not from a dated file.
        UseLogFolder(m_folder, false);
        AppendLogLines(m_folder + "/log.txt",
                       {AccessLogLine{"10.0.0.9", "carol", "GET / HTTP/1.1", 200, 1, "HTTP", "t"}},
                       LocalNoon(2026, 12, 15));
        CDlgUserInfo window;
        Open(window);
        QCOMPARE(window.LogList()->topLevelItemCount(), 1);
        QCOMPARE(window.LogList()->topLevelItem(0)->text(1), QStringLiteral("carol"));
    }

    void copying_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("url");
        // The URL is the text between the first and second blank. With no second blank it runs to
        // the end, and with no blank at all it is empty.
        QTest::newRow("request") << "GET http://x/y HTTP/1.1"
                                 << "http://x/y";
        QTest::newRow("no second blank") << "CONNECT host:443"
                                         << "host:443";
        QTest::newRow("no blank") << "word"
                                  << "";
    }
    void copying()
    {
        QFETCH(QString, action);
        QFETCH(QString, url);
        QCOMPARE(UrlOfAction(action), url);

        RecordingHooks hooks;
        SetUp(hooks);
        CDlgUserInfo window;
        Open(window);
        // The log list is still empty and has no current row, so there is nothing to copy and the
        // text is empty.
        QCOMPARE(window.CopyUrlText(), QString());
        window.AddLogLine(ExampleLine);
        window.LogList()->setCurrentItem(window.LogList()->topLevelItem(0));
        // Each cell is followed by a tab, the last one too, so the text ends with the blank of the
        // action column and then a tab.
        QCOMPARE(
            window.CopyLogText(),
            QStringLiteral("10:11:12\talice\t192.168.1.5\tGET http://a/ HTTP/1.1 HTTP Title \t"));
        // Copy Url reads the log list whatever tab is shown.
        window.SelectTab(CDlgUserInfo::TAB_ACCOUNT);
        QCOMPARE(window.CopyUrlText(), QStringLiteral("http://a/"));
        window.OnCommand(CDlgUserInfo::ID_COPY_URL);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://a/"));
    }

    void clearLogs_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("left");
        // "log-old.txt" goes along with the dated log, so the name need not hold a date; the data
        // file and the other file stay.
        QTest::newRow("yes deletes the access logs only")
            << BOX_ANSWER_YES << QStringList{"data20261215.txt", "other.txt"};
        QTest::newRow("no keeps everything")
            << BOX_ANSWER_NO
            << QStringList{"data20261215.txt", "log-old.txt", "log20261215.txt", "other.txt"};
    }
    void clearLogs()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, left);
        RecordingHooks hooks;
        SetUp(hooks);
        // Today's log holds only its first line, which adds no row. The list therefore has just
        // the line added below, and the final count can be 1 or 0.
        for (const char* name : {"log20261215.txt", "log-old.txt", "data20261215.txt", "other.txt"})
            m_home->Write(std::string("Log/") + name, "00000000\r\n");
        // The recording hook answers the question box, so the answer must be in place before the
        // command runs.
        hooks.BoxAnswer = answer;
        CDlgUserInfo window;
        Open(window);
        window.AddLogLine(ExampleLine);
        window.OnCommand(CDlgUserInfo::IDC_CLEAR_LOGS);
        QCOMPARE(hooks.Boxes.size(), size_t(1));
        QCOMPARE(hooks.Boxes[0].Text, QStringLiteral("Are you sure to delete all the logs?"));
        QCOMPARE(hooks.Boxes[0].Flags & BOX_DEFAULT_SECOND, BOX_DEFAULT_SECOND);
        // The folder is listed in name order, so the expected lists have to be written in that
        // order as well.
        QCOMPARE(QDir(QString::fromStdString(m_folder)).entryList(QDir::Files, QDir::Name), left);
        QCOMPARE(window.LogList()->topLevelItemCount(), answer == BOX_ANSWER_NO ? 1 : 0);
    }

    void commandsOpenTheOtherWindows()
    {
        RecordingHooks hooks;
        SetUp(hooks);
        TestUserInfo window;
        Open(window);
        hooks.Engine->Calls.clear();
        window.OnCommand(CDlgUserInfo::IDC_FLOW_STATS);
        // Opening the statistics makes the engine save its traffic figures, and this is the only
        // call it gets.
        QCOMPARE(hooks.Engine->Calls, QStringList{"SaveTraffic"});
        QCOMPARE(window.TrafficOpened, 1);
        window.OnCommand(CDlgUserInfo::IDC_OPEN_LOGS);
        QCOMPARE(window.AnalysisOpened, 1);

        // "none" tells an opener that was not called from one called with an empty address, which
        // is what happens while no address is selected.
        QString messaged = "none";
        // The opener is static and captures a local variable by reference, so it is taken out
        // again at the end of the test; left in place, it would outlive that variable.
        CDlgUserInfo::SetSendMessageOpener(
            [&](QWidget*, const QString& address) { messaged = address; });
        window.OnCommand(CDlgUserInfo::IDC_SEND_MESSAGE);
        QCOMPARE(messaged, QString());
        // The last line needs no line end to be read, unlike a line in the log file.
        window.UpdateConnectionList("16820416 3 alice");
        window.SelectTab(CDlgUserInfo::TAB_IP);
        window.AddressList()->setCurrentItem(window.AddressList()->topLevelItem(0));
        window.OnCommand(CDlgUserInfo::IDC_SEND_MESSAGE);
        QCOMPARE(messaged, QStringLiteral("192.168.0.1"));
        CDlgUserInfo::SetSendMessageOpener({});
    }

    void closeKeepsWidthsAndTab()
    {
        RecordingHooks hooks;
        SetUp(hooks);
        const QString ini = QString::fromStdString(m_home->IniPath());
        // Reads the file anew at each call, so checks before and after closing see what is on disk
        // at that moment. A file that cannot be opened reads as empty.
        auto iniText = [&] {
            QFile file(ini);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        CDlgUserInfo window;
        Open(window);
        window.SelectTab(CDlgUserInfo::TAB_IP);
        // Leaving by reject() must not write any widths, yet the same window still comes back on
        // the tab it had.
        window.reject();
        QVERIFY(!iniText().contains("UserInfo1"));

        Open(window);
        QCOMPARE(window.CurrentTab(), int(CDlgUserInfo::TAB_IP));
        window.LogList()->header()->resizeSection(1, 321);
        // "Close" as a person presses it.
        auto* close = qobject_cast<QAbstractButton*>(FindControl(&window, ID_OK));
        QVERIFY(close);
        close->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Accepted));
        const QString text = QString::fromUtf8(iniText());
        // Only the last width is matched as any number; 321 in second place proves that the first
        // key belongs to the log list. The other two keys hold six and three widths, like the
        // account and address rows.
        QVERIFY2(text.contains(QRegularExpression("UserInfo1=60,321,100,\\d+")), qPrintable(text));
        QVERIFY(text.contains(QRegularExpression("UserInfo2=100,100,100,100,80,\\d+")));
        QVERIFY(text.contains(QRegularExpression("UserInfo3=100,100,\\d+")));

        // A second window has none of the first one's state, so the 321 can only come from what
        // closing stored.
        CDlgUserInfo again;
        Open(again);
        QCOMPARE(again.LogList()->header()->sectionSize(1), 321);
    }
};

QTEST_MAIN(DlgUserInfoTest)
#include "DlgUserInfoTest.moc"

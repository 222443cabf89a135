// Log analysis over access-log files written by the engine's own writer: the fields of a line,
// the lines dropped, the user, protocol and text filters, the file box, reading off the GUI
// thread (with the window answering meanwhile, and a stop that keeps what was read), and the
// HTML and CSV exports with values from outside escaped.
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "core/ControlProtocol.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/main/DlgLogAnalysis.h"
#include "gui/main/LogAnalysisLine.h"
#include "gui/main/LogAnalysisModel.h"
#include "gui/main/LogAnalysisReader.h"
#include "gui/main/MonitorFixture.h"

namespace {

// Runs the log analysis from the text of a log line to the rows in the window and the exported
// files. Line() builds the records that AppendLogLines() writes, while tests that need exact text
// write the file by hand with a count header first. A window test makes its hooks, calls
// SetUpFolder(), writes the log and only then opens the window. AnalyseAndWait() fills in the file
// and the filters, starts the reader and waits until its rows have reached the model, where the
// checks look.
AccessLogLine Line(const char* client, const char* user, const char* request, int status,
                   const char* kind, const char* extra)
{
    AccessLogLine line;
    line.Client = client;
    line.User = user;
    line.Request = request;
    line.Status = status;
    line.Bytes = 5120;
    line.Kind = kind;
    line.Extra = extra;
    return line;
}

} // namespace

class DlgLogAnalysisTest : public MonitorHomeTest {
    Q_OBJECT
    std::string LogPath(const char* name) const { return m_folder + "/" + name; }

    // Runs an analysis of file with the filters and waits for its end.
    static bool AnalyseAndWait(CDlgLogAnalysis& window, const QString& file, const QString& user,
                               const QString& protocol, const QString& text)
    {
        // The four controls are found by number: file, user, protocol and text. All are set on
        // each call, an empty string included, so no filter from an earlier call stays behind.
        qobject_cast<QComboBox*>(FindControl(&window, 1165))->setCurrentText(file);
        qobject_cast<QComboBox*>(FindControl(&window, 1153))->setCurrentText(user);
        qobject_cast<QComboBox*>(FindControl(&window, 1150))->setCurrentText(protocol);
        qobject_cast<QLineEdit*>(FindControl(&window, 1121))->setText(text);
        // A file that does not open makes Analyse() return false. There is nothing to wait for
        // then.
        if (!window.Analyse())
            return false;
        // The reader can be finished while its last rows are still queued for the window, so the
        // event loop gets another 20 ms before the rows are looked at. The comma turns that wait
        // into true; after a timeout it is skipped and the result is false.
        return QTest::qWaitFor([&] { return !window.IsReading(); }, 60000) &&
               (QTest::qWait(20), true);
    }

private slots:
    void fieldsOfALine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<int>("status");
        const QString stamp = "[15/Dec/2026:10:11:12 +0800]";
        // The expected columns are time, address, user, protocol, method, title and the rest of
        // the request. The request is split at its first blank, so "GET" and "/index.html
        // HTTP/1.1" land in different columns. The byte count is not among them, and the status is
        // kept apart as a number.
        QTest::newRow("request line")
            << "192.168.1.5 - alice " + stamp +
                   " \"GET /index.html HTTP/1.1\" 200 5120 \"HTTP\" \"Example\""
            << true << QStringList{"15/Dec/2026:10:11:12 +0800",
                                   "192.168.1.5",
                                   "alice",
                                   "HTTP",
                                   "GET",
                                   "Example",
                                   "/index.html HTTP/1.1"}
            << 200;
        QTest::newRow("request without a blank, empty extra text")
            << "10.0.0.2 - - " + stamp + " \"host:443\" 200 10 \"SOCKS5\" \"\"" << false
            << QStringList{} << 0;
        // Without a blank in the request the method runs on to the first blank after it and takes
        // the closing quote along: host:443". The rest then becomes "200 10 ", the status is 0 and
        // the last text ends up as the protocol, with nothing left for the title. With an empty
        // last text, as in the row above, the line is dropped.
        QTest::newRow("request without a blank, extra text shifts the fields")
            << "10.0.0.2 - - " + stamp + " \"host:443\" 200 10 \"SOCKS5\" \"note\"" << true
            << QStringList{"15/Dec/2026:10:11:12 +0800",
                           "10.0.0.2",
                           "-",
                           "note",
                           "host:443\"",
                           "",
                           "200 10 "}
            << 0;
        // The title reaches to the last quote of the line, so quotes inside it stay part of the
        // text.
        QTest::newRow("title with quotes") << "10.0.0.3 - bob " + stamp +
                                                  " \"GET /a HTTP/1.1\" 404 0 \"HTTP\" "
                                                  "\"say \"hi\"\""
                                           << true << QStringList{"15/Dec/2026:10:11:12 +0800",
                                                                  "10.0.0.3",
                                                                  "bob",
                                                                  "HTTP",
                                                                  "GET",
                                                                  "say \"hi\"",
                                                                  "/a HTTP/1.1"}
                                           << 404;
        // Log files begin with such a line of eight digits. It is no request and must not become a
        // row.
        QTest::newRow("count header") << "00000012" << false << QStringList{} << 0;
        QTest::newRow("empty line") << "" << false << QStringList{} << 0;
    }
    void fieldsOfALine()
    {
        QFETCH(QString, line);
        QFETCH(bool, shown);
        QFETCH(QStringList, columns);
        QFETCH(int, status);
        const std::optional<LogAnalysisRow> row = ParseLogAnalysisLine(line);
        QCOMPARE(row.has_value(), shown);
        // For a dropped line there is nothing more to compare; the empty columns and the 0 in
        // those rows are fillers.
        if (!row)
            return;
        QCOMPARE(row->Columns(), columns);
        QCOMPARE(row->Status, status);
    }

    void filters_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("ips");
        QTest::newRow("no filter")
            << ""
            << ""
            << "" << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
        // Finds both alice and Alice, who are written differently in the log lines of filters().
        QTest::newRow("user ignores case") << "ALICE"
                                           << ""
                                           << "" << QStringList{"10.0.0.1", "10.0.0.4"};
        // The log has TELNET, so this finds nothing, unlike the user filter, which accepts any
        // case.
        QTest::newRow("protocol case matters") << ""
                                               << "Telnet"
                                               << "" << QStringList{};
        // carol's protocol is WEBFTP; a part of the name is enough.
        QTest::newRow("protocol is contained") << ""
                                               << "FTP"
                                               << "" << QStringList{"10.0.0.3"};
        QTest::newRow("HTTP also finds HTTPS") << ""
                                               << "HTTP"
                                               << "" << QStringList{"10.0.0.1", "10.0.0.4"};
        // The text is typed in small letters and the title in the log is EXAMPLE, so the search
        // has to ignore case.
        QTest::newRow("text finds capital content") << ""
                                                    << ""
                                                    << "example" << QStringList{"10.0.0.1"};
        QTest::newRow("text finds the address") << ""
                                                << ""
                                                << "0.0.2" << QStringList{"10.0.0.2"};
        // The filters are joined by "and": the user alone leaves hosts 1 and 4, and HTTPS then
        // drops host 1, whose protocol is HTTP.
        QTest::newRow("all three") << "alice"
                                   << "HTTPS"
                                   << "secure" << QStringList{"10.0.0.4"};
    }
    void filters()
    {
        QFETCH(QString, user);
        QFETCH(QString, protocol);
        QFETCH(QString, text);
        QFETCH(QStringList, ips);
        RecordingHooks hooks;
        SetUpFolder(hooks);
        // Each request contains a blank, even "host:23 x". Without one the fields would shift as
        // in fieldsOfALine(), and the protocol filter would see the wrong text.
        AppendLogLines(
            LogPath("log20261215.txt"),
            {Line("10.0.0.1", "alice", "GET http://a/ HTTP/1.1", 200, "HTTP", "EXAMPLE"),
             Line("10.0.0.2", "bob", "host:23 x", 200, "TELNET", "t"),
             Line("10.0.0.3", "carol", "RETR f.txt", 200, "WEBFTP", "file"),
             Line("10.0.0.4", "Alice", "CONNECT s:443 HTTP/1.1", 200, "HTTPS", "Secure")},
            m_today);
        CDlgLogAnalysis window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(AnalyseAndWait(window, "log20261215.txt", user, protocol, text));
        QStringList shown;
        // The addresses identify the lines, and comparing the whole list also checks that the rows
        // keep the order of the file.
        for (const LogAnalysisRow& row : window.Model()->Rows())
            shown.append(row.Ip);
        QCOMPARE(shown, ips);
    }

    void fileBoxOffersTodayAndSkipsDashedNames()
    {
        RecordingHooks hooks;
        SetUpFolder(hooks);
        const std::vector<AccessLogLine> one{
            Line("10.0.0.9", "old", "GET /o HTTP/1.1", 200, "HTTP", "o")};
        // Two names fit the pattern for daily logs. The other two do not: one has a dash after
        // "log", the other begins with "data".
        AppendLogLines(LogPath("log20261214.txt"), one, m_today);
        AppendLogLines(LogPath("log20261215.txt"), one, m_today);
        AppendLogLines(LogPath("log-old.txt"), one, m_today);
        AppendLogLines(LogPath("data20261215.txt"), one, m_today);
        CDlgLogAnalysis window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* files = qobject_cast<QComboBox*>(FindControl(&window, 1165));
        QStringList offered;
        for (int index = 0; index < files->count(); ++index)
            offered.append(files->itemText(index));
        // The later of the two files is preselected, so that an analysis can start without
        // choosing one.
        QCOMPARE(offered, (QStringList{"log20261214.txt", "log20261215.txt"}));
        QCOMPARE(files->currentText(), QStringLiteral("log20261215.txt"));
        // A name typed in is read all the same.
        QVERIFY(AnalyseAndWait(window, "log-old.txt", "", "", ""));
        QCOMPARE(window.Model()->rowCount(), 1);
        // A file that does not open leaves the rows as they were.
        qobject_cast<QComboBox*>(FindControl(&window, 1165))->setCurrentText("log-none.txt");
        // The refusal must come before the old rows are cleared, or a mistyped name would cost the
        // user the result on the screen.
        QVERIFY(!window.Analyse());
        QCOMPARE(window.Model()->rowCount(), 1);
    }

    void exports_data()
    {
        QTest::addColumn<QString>("chosenName");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("opened");
        // Each cell begins with a non-breaking space, and &, <, > and quotes from the log become
        // entities, so a title with tags is shown as text and cannot change the table.
        QTest::newRow("HTML table, escaped")
            << "report.htm"
            << QByteArray("<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\">\r\n"
                          "<tr><td nowrap>&nbsp;15/Dec/2026:10:11:12 +0800</td>"
                          "<td nowrap>&nbsp;10.0.0.1</td><td nowrap>&nbsp;alice</td>"
                          "<td nowrap>&nbsp;HTTP</td><td nowrap>&nbsp;GET</td>"
                          "<td nowrap>&nbsp;&lt;b&gt;Tom &amp; &quot;Jerry&quot;, 1&lt;/b&gt;</td>"
                          "<td nowrap>&nbsp;/q?a=1&amp;b=&lt;2&gt; HTTP/1.1</td></tr>\r\n"
                          "</table>")
            << "report.htm";
        // An empty last column marks the CSV case for exports(): there the folder is opened
        // instead of the file. Each field is in quotes, so the comma in the title does not split
        // it.
        QTest::newRow("CSV, quotes doubled, no header")
            << "report.csv"
            << QByteArray("\"15/Dec/2026:10:11:12 +0800\",\"10.0.0.1\",\"alice\",\"HTTP\","
                          "\"GET\",\"<b>Tom & \"\"Jerry\"\", 1</b>\","
                          "\"/q?a=1&b=<2> HTTP/1.1\"\r\n")
            << "";
    }
    void exports()
    {
        QFETCH(QString, chosenName);
        QFETCH(QByteArray, written);
        QFETCH(QString, opened);
        RecordingHooks hooks;
        SetUpFolder(hooks);
        const std::string path = LogPath("log20261215.txt");
        // Written by hand to have control of each character: the title contains a tag, an
        // ampersand, a comma and bare quotes, and the request has characters that HTML must
        // escape. It passes through the parser first, so the export is checked on what the window
        // really holds.
        m_home->Write("Log/log20261215.txt",
                      "00000001\r\n10.0.0.1 - alice [15/Dec/2026:10:11:12 +0800] "
                      "\"GET /q?a=1&b=<2> HTTP/1.1\" 200 10 \"HTTP\" "
                      "\"<b>Tom & \"Jerry\", 1</b>\"\r\n");
        CDlgLogAnalysis window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(AnalyseAndWait(window, "log20261215.txt", "", "", ""));
        const QString chosen = QString::fromStdString(m_home->Path(chosenName.toStdString()));
        // The answer has to be in place before Export(), which asks for the file name through the
        // hooks.
        hooks.SaveAnswer = chosen;
        window.Export();
        // The proposal takes the date from the log's name and is the same in both runs. The format
        // therefore follows from the ending of the name the user chose, .htm or .csv.
        QCOMPARE(hooks.SaveProposals,
                 QStringList{QString::fromStdString(m_folder) + "/analysis20261215.htm"});
        QCOMPARE(ReadAll(chosen), written);
        if (opened.isEmpty()) {
            // Python's csv module reads the row back whole, quotes and commas of the title kept.
            QProcess python;
            // Prints the number of rows, the number of fields and field 5, the title. newline=''
            // hands the line ends to the csv module untouched. The test needs python3 on the path.
            python.start("python3", {"-c",
                                     "import csv,sys\n"
                                     "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                                     "print(len(rows), len(rows[0]), rows[0][5])",
                                     chosen});
            QVERIFY(python.waitForFinished(30000));
            QCOMPARE(python.readAllStandardOutput().trimmed(),
                     QByteArray("1 7 <b>Tom & \"Jerry\", 1</b>"));
        }
        // A report in HTML is opened itself; after a CSV export it is the log folder, with a slash
        // at the end.
        QCOMPARE(hooks.Opened,
                 QStringList{opened.isEmpty() ? QString::fromStdString(m_folder) + '/' : chosen});
    }

    void tooltipsShowTitlesLiterally()
    {
        RecordingHooks hooks;
        SetUpFolder(hooks);
        m_home->Write("Log/log20261215.txt",
                      "00000001\r\n10.0.0.1 - alice [15/Dec/2026:10:11:12 +0800] "
                      "\"GET /x HTTP/1.1\" 404 10 \"HTTP\" \"<img src=x>\"\r\n");
        CDlgLogAnalysis window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(AnalyseAndWait(window, "log20261215.txt", "", "", ""));
        // Column 5 is the title. Qt shows a tooltip as rich text when it looks like markup, so the
        // tag has to be escaped or it would be rendered.
        const QString tip = window.Model()->index(0, 5).data(Qt::ToolTipRole).toString();
        QVERIFY2(!tip.contains("<img"), qPrintable(tip));
        QVERIFY(tip.contains("&lt;img src=x&gt;"));
        // The request ended in 404, and such a row is drawn in red from its first column on.
        QCOMPARE(window.Model()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(Qt::red));
    }

    // A large log is read while the window keeps answering, the totals match the lines
    // written, and a stop keeps the rows read until then.
    void largeLogStaysResponsive()
    {
        RecordingHooks hooks;
        SetUpFolder(hooks);
        // Eight deliveries: enough to read in batches, to stop in between and to start anew
        // while reading; each row costs its allocations, which a sanitizer build on a busy
        // machine makes slow (200,000 lines read four times took minutes there).
        constexpr int LineCount = 8 * LogAnalysisReader::BatchLines;
        // The header is the line count in eight digits, padded with zeros: 1600 lines would give
        // 00001600.
        QByteArray text = QByteArray::number(LineCount).rightJustified(8, '0') + "\r\n";
        const QByteArray kinds[] = {"HTTP", "FTP", "SOCKS5", "HTTPS"};
        int https = 0;
        for (int index = 0; index < LineCount; ++index) {
            // The four protocols take turns, so a quarter of the lines are HTTPS. They are counted
            // while writing, and the count is compared with the filtered rows later on.
            const QByteArray& kind = kinds[index % 4];
            https += kind == "HTTPS" ? 1 : 0;
            text += "10.0." + QByteArray::number(index % 250) + ".1 - user" +
                    QByteArray::number(index % 7) + " [15/Dec/2026:10:11:12 +0800] \"GET /p" +
                    QByteArray::number(index) + " HTTP/1.1\" 200 10 \"" + kind +
                    "\" \"title, \"\"q\"\"\"\r\n";
        }
        m_home->Write("Log/log20261215.txt", text.toStdString());
        CDlgLogAnalysis window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // No other protocol in the list contains "HTTPS", so the filter by part of the name finds
        // exactly the lines counted above.
        QVERIFY(AnalyseAndWait(window, "log20261215.txt", "", "HTTPS", ""));
        QCOMPARE(window.Model()->rowCount(), https);

        // Only the protocol is cleared; the file and the other, empty filters are still set from
        // the call before, so this run reads all lines.
        qobject_cast<QComboBox*>(FindControl(&window, 1150))->setCurrentText("");
        QVERIFY(window.Analyse());
        // The event loop keeps turning while the reader works: timers fire on time.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        // Three ticks of a 10 ms timer have to arrive within 5 seconds. If Analyse() kept the GUI
        // thread busy delivering rows, the timer would be held up with the rest of the window.
        QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return !window.IsReading(); }, 120000));
        QTest::qWait(20);
        QCOMPARE(window.Model()->rowCount(), LineCount);

        QVERIFY(window.Analyse());
        // The stop is pressed after the first rows have arrived, so that there is something to
        // keep.
        QVERIFY(QTest::qWaitFor([&] { return window.Model()->rowCount() > 0; }, 60000));
        QTest::mouseClick(window.findChild<QPushButton*>("cancelReadButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !window.IsReading(); }, 60000));
        QTest::qWait(20);
        QVERIFY(window.Model()->rowCount() > 0);
        // The upper limit is included, because a fast machine may have read the last line before
        // the click takes effect.
        QVERIFY(window.Model()->rowCount() <= LineCount);

        // A new analysis while one runs shows only its own rows.
        QVERIFY(window.Analyse());
        QVERIFY(QTest::qWaitFor([&] { return window.Model()->rowCount() > 0; }, 60000));
        // Started while the first run still has rows to deliver. Rows kept or delivered late from
        // that run would push the total above LineCount.
        QVERIFY(window.Analyse());
        QVERIFY(QTest::qWaitFor([&] { return !window.IsReading(); }, 120000));
        // A little longer than elsewhere, to give deliveries of the abandoned run the time to show
        // up if they were not discarded.
        QTest::qWait(50);
        QCOMPARE(window.Model()->rowCount(), LineCount);
    }

    void closeKeepsColumnWidths()
    {
        RecordingHooks hooks;
        SetUpFolder(hooks);
        {
            // The block ends the window's life before the settings file is read, so the widths
            // must have been saved by then, whether on closing or in the destructor.
            CDlgLogAnalysis window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // "Close" as a person presses it.
            auto* close = qobject_cast<QPushButton*>(FindControl(&window, ID_OK));
            QVERIFY(close);
            close->click();
            QVERIFY(!window.isVisible());
            QCOMPARE(window.result(), int(QDialog::Accepted));
        }
        QFile ini(QString::fromStdString(m_home->IniPath()));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // Seven widths, one for each column in the order of the expected columns above. Nobody has
        // dragged a column here, so these are the ones the window starts with.
        QVERIFY(ini.readAll().contains("LogAnalysis=190,100,100,70,80,200,200"));
    }
};

// Unlike the calendar test, this one shows real windows and clicks in them, so it needs a full
// QApplication.
QTEST_MAIN(DlgLogAnalysisTest)
#include "DlgLogAnalysisTest.moc"

// The auto-cache list reads "autocache.csv" of the program folder, edits its rows, and writes
// them back on OK in the same form; Cancel leaves the file alone, a file that cannot be written
// keeps the dialog open. The Cache page opens it.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

#include "core/Language.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/DlgAdvCache.h"
#include "gui/dialogs/DlgAutoCache.h"

namespace {

// The cast yields null when the id belongs to a widget of another type, so the ids and types in
// these helpers have to agree with the dialog's own.
QTreeWidget* List(QWidget* dialog) { return qobject_cast<QTreeWidget*>(FindControl(dialog, 1230)); }
QLineEdit* UrlEdit(QWidget* dialog) { return qobject_cast<QLineEdit*>(FindControl(dialog, 1033)); }
QComboBox* Weekday(QWidget* dialog) { return qobject_cast<QComboBox*>(FindControl(dialog, 1165)); }
QTimeEdit* StartAt(QWidget* dialog) { return qobject_cast<QTimeEdit*>(FindControl(dialog, 1231)); }

void Click(QWidget* dialog, int id)
{
    QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(dialog, id)), Qt::LeftButton);
}

// Joins the three columns of a row with '|', top row first, so one comparison checks the text, the
// order and the number of rows. It works on a plain QWidget, which lets the Cache page test use it
// on whatever modal window has come up.
QStringList Rows(QWidget* dialog)
{
    QStringList rows;
    QTreeWidget* list = List(dialog);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << item->text(0) + '|' + item->text(1) + '|' + item->text(2);
    }
    return rows;
}

// Sets the fields and touches no row; a button click has to follow. The weekday is the index in
// the combo box: 0 is "Everyday", 1 "Sun", 2 "Mon" and so on up to 7, "Sat".
void Fill(QWidget* dialog, const QString& url, int weekday, const QTime& start)
{
    UrlEdit(dialog)->setText(url);
    Weekday(dialog)->setCurrentIndex(weekday);
    StartAt(dialog)->setTime(start);
}

} // namespace

class DlgAutoCacheTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void readsTheFileAndWritesItBack()
    {
        // With German chosen, the translated title can be told apart from the column and day
        // names, which are expected in English all the same.
        SetCurrentLanguageCode("DEU");
        // The 600 letters after the host name show that a long URL passes through the list and
        // back to the file without being cut.
        const std::string longUrl = "http://long.example/" + std::string(600, 'a');
        // The lines differ in form on purpose. Leading and doubled tabs count as one separator, so
        // the second line is day 0 at 12:00:00. A line of tabs and an empty line give no row. Day
        // 9 names no weekday and is kept as a number. A line may end in a bare line feed, as the
        // long one does. In the last line "x" is no number and counts as day 0, and its missing
        // URL becomes an empty text.
        m_home->Write("autocache.csv", "3\t08:30:00\thttp://a.example/\r\n"
                                       "\t\t0\t\t12:00:00\thttp://b.example/\r\n"
                                       "\t\t\r\n"
                                       "\r\n"
                                       "9\t01:02:03\thttp://odd.example/\r\n"
                                       "7\t23:59:59\t" +
                                           longUrl +
                                           "\n"
                                           "x\t10:00:00\r\n");
        CDlgAutoCache dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Auto-Cache-Liste"));
        QTreeWidget* list = List(&dialog);
        // The column names are used untranslated.
        QCOMPARE(list->headerItem()->text(0), QString("Start Day"));
        QCOMPARE(list->headerItem()->text(2), QString("URL"));
        QCOMPARE(list->columnWidth(0), 80);
        QCOMPARE(list->columnWidth(1), 80);
        // Seven lines give five rows, in the order of the file: day 3 shows as "Tue", 7 as "Sat",
        // and 9 as itself.
        QCOMPARE(
            Rows(&dialog),
            (QStringList{"Tue|08:30:00|http://a.example/", "Everyday|12:00:00|http://b.example/",
                         "9|01:02:03|http://odd.example/",
                         "Sat|23:59:59|" + QString::fromStdString(longUrl), "Everyday|10:00:00|"}));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The rows are written in one regular form whatever they looked like before: one tab
        // between fields and CR LF after each row. The day "x" comes back as 0, and the row
        // without a URL keeps the tab in front of the empty field.
        QCOMPARE(m_home->Read("autocache.csv"), "3\t08:30:00\thttp://a.example/\r\n"
                                                "0\t12:00:00\thttp://b.example/\r\n"
                                                "9\t01:02:03\thttp://odd.example/\r\n"
                                                "7\t23:59:59\t" +
                                                    longUrl +
                                                    "\r\n"
                                                    "0\t10:00:00\t\r\n");
    }

    void rowsAreAddedModifiedAndDeleted()
    {
        // Collects the message boxes of both dialogs below. The check at the end of the test that
        // there were none shows that an empty URL is refused silently.
        RecordingHooks hooks;
        {
            CDlgAutoCache dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(List(&dialog)->topLevelItemCount(), 0);
            // The weekday and the time are valid here, so the empty URL is the one reason why no
            // row appears.
            Fill(&dialog, "", 1, QTime(6, 0));
            Click(&dialog, 1162);
            QCOMPARE(Rows(&dialog), QStringList{}); // no URL, no row
            // The single-digit hour, minute and second check the padding: 7, 5, 9 has to show as
            // 07:05:09.
            Fill(&dialog, "http://x.example/", 2, QTime(7, 5, 9));
            Click(&dialog, 1162);
            Fill(&dialog, "http://y.example/", 0, QTime(23, 0));
            Click(&dialog, 1162);
            QCOMPARE(Rows(&dialog), (QStringList{"Mon|07:05:09|http://x.example/",
                                                 "Everyday|23:00:00|http://y.example/"}));

            // Choosing a row shows it in the fields.
            List(&dialog)->setCurrentItem(List(&dialog)->topLevelItem(0));
            QCOMPARE(UrlEdit(&dialog)->text(), QString("http://x.example/"));
            QCOMPARE(Weekday(&dialog)->currentText(), QString("Mon"));
            QCOMPARE(StartAt(&dialog)->time(), QTime(7, 5, 9));
            // The start time is left as the chosen row set it. The modified row therefore keeps
            // 07:05:09 while its day goes from "Mon" to "Sat" and its URL changes.
            UrlEdit(&dialog)->setText("http://z.example/");
            Weekday(&dialog)->setCurrentIndex(7);
            Click(&dialog, 1163);
            // Button 1111 empties the URL field, which sets up the next click: modifying with an
            // empty URL has to leave the first row as it is.
            Click(&dialog, 1111);
            QCOMPARE(UrlEdit(&dialog)->text(), QString());
            Click(&dialog, 1163); // an empty URL changes no row
            QCOMPARE(Rows(&dialog), (QStringList{"Sat|07:05:09|http://z.example/",
                                                 "Everyday|23:00:00|http://y.example/"}));
            // No row has been chosen again since the fields were cleared, yet the first row is the
            // one deleted, so clearing the fields does not drop the choice.
            Click(&dialog, 203);
            QCOMPARE(Rows(&dialog), QStringList{"Everyday|23:00:00|http://y.example/"});
            dialog.reject();
        }
        QVERIFY(!m_home->Exists("autocache.csv")); // Cancel writes nothing
        // A second dialog starts from the file that was not written. If the cancelled "y.example"
        // row had survived anywhere, it would turn up in the file compared below.
        CDlgAutoCache dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Fill(&dialog, "http://w.example/", 4, QTime(12, 30));
        Click(&dialog, 1162);
        // Clicks the real OK button instead of calling accept(), so the connection from the button
        // to the saving is covered too.
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Index 4 of the combo box is stored as the day number 4, with no shift between the two.
        QCOMPARE(m_home->Read("autocache.csv"), std::string("4\t12:30:00\thttp://w.example/\r\n"));
        QVERIFY(hooks.Boxes.empty());
    }

    void aFileThatCannotBeWrittenKeepsTheRows()
    {
        RecordingHooks hooks;
        // A directory in the place of the file makes opening it for writing fail for any user,
        // even one whom file permissions would not stop.
        std::filesystem::create_directories(m_home->Path("autocache.csv"));
        CDlgAutoCache dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Fill(&dialog, "http://x.example/", 0, QTime(1, 0));
        Click(&dialog, 1162);
        // The hook records the message box and returns, so accept() comes back without anybody
        // answering a box.
        dialog.accept();
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QCOMPARE(hooks.Boxes[0].Text, QString("The auto-cache list could not be saved."));
        // After the failed save the dialog is still open and its row still there, so the user's
        // edits are not lost.
        QVERIFY(dialog.isVisible());
        QCOMPARE(Rows(&dialog), QStringList{"Everyday|01:00:00|http://x.example/"});
    }

    void theCachePageOpensIt()
    {
        m_home->Write("autocache.csv", "1\t05:00:00\thttp://a.example/\r\n");
        g_Settings.Load();
        CDlgAdvCache page;
        page.Load(*g_Settings.Snapshot());
        auto* button = qobject_cast<QPushButton*>(FindControl(&page, 1111));
        QVERIFY(button);
        QStringList shown;
        // The timer has to be set before the click, because click() does not return while the
        // modal dialog is open. The dialog's own event loop runs this function, which reads the
        // window and closes it; without it the test would hang in the click.
        QTimer::singleShot(0, [&] {
            QWidget* window = QApplication::activeModalWidget();
            QVERIFY(window);
            shown << window->metaObject()->className() << Rows(window);
            window->close();
        });
        button->click();
        // The list stays empty if no modal window came up, so this also fails when the button
        // opens nothing. Day 1 of the file shows as "Sun".
        QCOMPARE(shown, (QStringList{"CDlgAutoCache", "Sun|05:00:00|http://a.example/"}));
    }
};

// Supplies main() with an application object. The .moc file has to be included after it because
// the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(DlgAutoCacheTest)
#include "DlgAutoCacheTest.moc"

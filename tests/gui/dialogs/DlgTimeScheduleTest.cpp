// The time table shows whole hours and six services and keeps what it cannot show unless it
// was changed; the schedule list saves, creates and deletes as the buttons say and reports
// where every given schedule ended up.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "accounts/AccountRecord.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgTimeSchedule.h"
#include "gui/dialogs/DlgTimeTable.h"

namespace {

// Fills every day with the full range first and then replaces index 1, the Monday entry that
// control 1175 shows. A test that passes only a name gets the same text for all days, so a changed
// day stands out.
TimeScheduleRecord Schedule(const char* name, const char* monday = "00:00-24:00")
{
    TimeScheduleRecord schedule;
    schedule.Name = name;
    for (auto& day : schedule.DayRanges)
        day = "00:00-24:00";
    schedule.DayRanges[1] = monday;
    return schedule;
}

// Reads the stored list, while ComboNames reads what the combo box offers. The two may differ: a
// schedule just made with New is on screen before it is in this list.
QStringList Names(const std::vector<TimeScheduleRecord>& list)
{
    QStringList names;
    for (const auto& schedule : list)
        names << QString::fromStdString(schedule.Name);
    return names;
}

// Control 1176 must be a combo box, because the result of the cast is used without a check.
QStringList ComboNames(CDlgTimeSchedule& dialog)
{
    auto* combo = qobject_cast<QComboBox*>(FindControl(&dialog, 1176));
    QStringList names;
    for (int i = 0; i < combo->count(); ++i)
        names << combo->itemText(i);
    return names;
}

// The cast gives null when the id belongs to something other than a check box, and the callers use
// the result at once, so pass check box ids only.
QCheckBox* Box(QWidget* dialog, int id)
{
    return qobject_cast<QCheckBox*>(FindControl(dialog, id));
}

// The day table answers with a fixed result instead of running modally.
class ScriptedSchedule : public CDlgTimeSchedule {
public:
    // These three fields are the scripted answer. Set them before clicking a day's button, since
    // EditDay reads them at the moment of the call.
    std::string TableText = "09:00-10:00";
    int TableMask = SERVICE_WWW;
    bool TableOk = true;

protected:
    // With TableOk false both arguments stay as they came in, which is how a cancelled table must
    // look to the dialog: the return value alone says whether to take the text and the mask.
    bool EditDay(std::string& dayText, int& mask) override
    {
        if (TableOk) {
            dayText = TableText;
            mask = TableMask;
        }
        return TableOk;
    }
};

} // namespace

class DlgTimeScheduleTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void timeTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QList<int>>("toggle"); // control ids clicked before OK
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<int>("maskAfter");
        // No hour is clicked, so the text comes back as it was given, including the 17:30 that the
        // hour boxes cannot express.
        QTest::newRow("unchanged keeps the half hour and all services")
            << "08:00-12:00+13:00-17:30" << -1 << QList<int>{} << "08:00-12:00+13:00-17:30" << -1;
        // Hour h has the control id 1190 + h, so this clicks the box for 20:00. One changed hour
        // makes the text be built anew from the boxes: 13:00-17:30 shrinks to 13:00-17:00 and
        // 20:00-21:00 is appended. The mask stays -1, all bits set, because no service was
        // clicked.
        QTest::newRow("an hour added rewrites the text only")
            << "08:00-12:00+13:00-17:30" << -1 << QList<int>{1190 + 20}
            << "08:00-12:00+13:00-17:00+20:00-21:00" << -1;
        // Going from 0xFE to 0xEC clears the bits 0x10 and 0x02 with a single click. The text is
        // untouched, as the hours and the services are tracked apart.
        QTest::newRow("a service removed rewrites the mask only")
            << "08:00-12:00" << 0xFE << QList<int>{1184} << "08:00-12:00" << 0xEC;
        // A day without any hour is written as the empty range 00:00-00:00, not as an empty text.
        QTest::newRow("unselect all")
            << "00:00-24:00" << -1 << QList<int>{1169} << "00:00-00:00" << -1;
        QTest::newRow("select all") << "" << 0 << QList<int>{1168} << "00:00-24:00" << 0;
        // Hours 0 and 2 do not touch, so they become two ranges joined by a plus sign. Each range
        // ends at the start of the hour after its last ticked one.
        QTest::newRow("hours 0 and 2") << "" << int(SERVICE_WWW) << QList<int>{1190, 1192}
                                       << "00:00-01:00+02:00-03:00" << int(SERVICE_WWW);
    }
    void timeTable()
    {
        QFETCH(QString, text);
        QFETCH(int, mask);
        QFETCH(QList<int>, toggle);
        QFETCH(QString, textAfter);
        QFETCH(int, maskAfter);
        CDlgTimeTable table;
        table.SetDay(text.toStdString(), mask);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // The list mixes hour boxes, service boxes and the two select buttons, hence the cast to
        // their common base class. The clicks need the window exposed first.
        for (int id : toggle)
            QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(&table, id)),
                              Qt::LeftButton);
        // Closes the table as OK does; the results are read only afterwards.
        table.accept();
        QCOMPARE(QString::fromStdString(table.DayText()), textAfter);
        QCOMPARE(table.Mask(), maskAfter);
    }

    void timeTableShowsWholeHours()
    {
        CDlgTimeTable table;
        table.SetDay("08:00-12:00+13:00-17:30", 0xFE);
        // Only an hour covered in full is ticked. Hour 17 is half covered by 13:00-17:30 and stays
        // clear, as does hour 12 in the gap, while 13 to 16 are ticked.
        for (int h = 0; h < 24; ++h)
            QCOMPARE(Box(&table, 1190 + h)->isChecked(), (h >= 8 && h < 12) || (h >= 13 && h < 17));
        for (int id : {1184, 1034, 1039, 1040, 1032, 1130})
            QVERIFY(Box(&table, id)->isChecked());
        QVERIFY(!Box(&table, 1038)->isVisible());
    }

    // SetSchedules is not called, so the dialog starts from an empty list and has to offer a
    // schedule of its own.
    void newListOpensWithAFreshSchedule()
    {
        CDlgTimeSchedule dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* combo = qobject_cast<QComboBox*>(FindControl(&dialog, 1176));
        QCOMPARE(combo->currentText(), QString("TimeSchedule-1"));
        QCOMPARE(qobject_cast<QLineEdit*>(FindControl(&dialog, 1127))->text(),
                 QString("00:00-24:00"));
        // Accepting stores the schedule on screen even though no button was pressed, so the list
        // grows from zero entries to one.
        dialog.accept();
        QCOMPARE(Names(dialog.Schedules()), QStringList{"TimeSchedule-1"});
        QCOMPARE(dialog.Schedules()[0].Mask[3], -1);
    }

    void newTwiceStoresTheFirstNewSchedule()
    {
        CDlgTimeSchedule dialog;
        dialog.SetSchedules({Schedule("Office")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(&dialog, 1162)),
                          Qt::LeftButton);
        // The first New only puts a fresh schedule on the screen. The stored list stays as it was
        // until something saves the new one.
        QCOMPARE(Names(dialog.Schedules()), QStringList{"Office"});
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(&dialog, 1162)),
                          Qt::LeftButton);
        // The second New saves the schedule shown so far before it offers the next. With one
        // schedule stored, the fresh one was numbered 2.
        QCOMPARE(Names(dialog.Schedules()), (QStringList{"Office", "TimeSchedule-2"}));
        QCOMPARE(ComboNames(dialog), (QStringList{"Office", "TimeSchedule-2"}));
        // Two schedules are stored at 0 and 1, so index 2 lies one past the end. It marks the
        // schedule on screen as not stored yet; do not use it to index Schedules() without a
        // check.
        QCOMPARE(dialog.CurrentIndex(), 2);
    }

    void choosingAnotherKeepsTheNameOfTheOneLeft()
    {
        CDlgTimeSchedule dialog;
        dialog.SetSchedules({Schedule("Office", "08:00-17:00"), Schedule("Night")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* combo = qobject_cast<QComboBox*>(FindControl(&dialog, 1176));
        auto* monday = qobject_cast<QLineEdit*>(FindControl(&dialog, 1175));
        QCOMPARE(monday->text(), QString("08:00-17:00"));
        monday->setText("07:00-17:00");
        combo->setCurrentIndex(1); // as a choice from the list does, before it is reported
        // The combo box already reads Night here, so the dialog cannot take the name of the
        // schedule being left from it. If it did, Office would be stored as a second Night. The
        // edited Monday, however, must be taken from its field before the fields are loaded for
        // Night.
        dialog.OnSelChange(1);
        QCOMPARE(Names(dialog.Schedules()), (QStringList{"Office", "Night"}));
        QCOMPARE(dialog.Schedules()[0].DayRanges[1].str(), std::string("07:00-17:00"));
        QCOMPARE(monday->text(), QString("00:00-24:00"));
        QCOMPARE(combo->currentText(), QString("Night"));
    }

    void renamingThroughTheName()
    {
        CDlgTimeSchedule dialog;
        // The second argument is the index of the schedule to show first, here Night.
        dialog.SetSchedules({Schedule("Office"), Schedule("Night")}, 1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* combo = qobject_cast<QComboBox*>(FindControl(&dialog, 1176));
        QCOMPARE(combo->currentText(), QString("Night"));
        // Selecting the old name makes the typed keys replace it; otherwise they would be added to
        // Night.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "Late");
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(&dialog, 1132)),
                          Qt::LeftButton);
        // The typed name replaces the entry at the same index. No third schedule appears, and the
        // combo box entry is renamed along with the stored one.
        QCOMPARE(Names(dialog.Schedules()), (QStringList{"Office", "Late"}));
        QCOMPARE(ComboNames(dialog), (QStringList{"Office", "Late"}));
    }

    // Entry i of remap is the new index of the schedule given at position i, or -1 once it is
    // deleted. Deleting B at 1 leaves A at 0 and moves C from 2 to 1, which gives 0, -1, 1. The
    // schedule that moves into the gap is shown next, or the new last one when the last was
    // deleted.
    void deleteRenumbers_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QList<int>>("remap");
        QTest::addColumn<QString>("shown");
        QTest::newRow("middle") << 1 << QStringList{"A", "C"} << QList<int>{0, -1, 1} << "C";
        QTest::newRow("last") << 2 << QStringList{"A", "B"} << QList<int>{0, 1, -1} << "B";
        QTest::newRow("first") << 0 << QStringList{"B", "C"} << QList<int>{-1, 0, 1} << "B";
    }
    void deleteRenumbers()
    {
        QFETCH(int, current);
        QFETCH(QStringList, left);
        QFETCH(QList<int>, remap);
        QFETCH(QString, shown);
        CDlgTimeSchedule dialog;
        dialog.SetSchedules({Schedule("A"), Schedule("B"), Schedule("C")}, current);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(&dialog, 203)),
                          Qt::LeftButton);
        QCOMPARE(Names(dialog.Schedules()), left);
        QCOMPARE(ComboNames(dialog), left);
        // One named copy guarantees that begin() and end() below belong to the same vector.
        const std::vector<int> given = dialog.IndexRemap();
        QCOMPARE(QList<int>(given.begin(), given.end()), remap);
        QCOMPARE(qobject_cast<QComboBox*>(FindControl(&dialog, 1176))->currentText(), shown);

        // The accounts that pointed at the deleted schedule point at none; the others follow.
        std::vector<AccountRecord> accounts(3);
        // Account i starts out on schedule i, so after the remap its index can be compared
        // directly with remap[i].
        for (int i = 0; i < 3; ++i)
            accounts[i].TimeSchedule = i;
        RemapTimeSchedules(accounts, dialog.IndexRemap());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(accounts[i].TimeSchedule, remap[i]);
            // Checks that the new index leads to the same schedule as before and not merely to a
            // valid one. In the row "middle", account 2 now holds 1, and the name at 1 must still
            // be C.
            if (remap[i] >= 0)
                QCOMPARE(dialog.Schedules()[remap[i]].Name.str(), std::string(1, char('A' + i)));
        }
    }

    void deletingTheOnlyScheduleShowsAFreshOne()
    {
        CDlgTimeSchedule dialog;
        dialog.SetSchedules({Schedule("Office")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Nothing is left to show, so a fresh schedule fills the screen. It is not stored, which
        // is why the list is empty while the combo box has a name.
        dialog.OnDelete();
        QVERIFY(dialog.Schedules().empty());
        QCOMPARE(qobject_cast<QComboBox*>(FindControl(&dialog, 1176))->currentText(),
                 QString("TimeSchedule-1"));
        QCOMPARE(dialog.IndexRemap(), std::vector<int>{-1});
    }

    void dayTableResultsReachTheShownSchedule()
    {
        ScriptedSchedule dialog;
        dialog.SetSchedules({Schedule("Office")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // First the cancelled table: the field of the day must keep its old text.
        dialog.TableOk = false;
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(&dialog, 1179)),
                          Qt::LeftButton);
        QCOMPARE(qobject_cast<QLineEdit*>(FindControl(&dialog, 1123))->text(),
                 QString("00:00-24:00"));
        dialog.TableOk = true;
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(&dialog, 1179)),
                          Qt::LeftButton);
        QCOMPARE(qobject_cast<QLineEdit*>(FindControl(&dialog, 1123))->text(),
                 QString("09:00-10:00"));
        // Accepting moves the shown day texts into the stored schedule, so the record is checked
        // after it.
        dialog.accept();
        QCOMPARE(dialog.Schedules()[0].DayRanges[2].str(), std::string("09:00-10:00"));
        QCOMPARE(dialog.Schedules()[0].Mask[2], int(SERVICE_WWW));
        // The mask belongs to one day: index 2 took the scripted mask, while its neighbour keeps
        // all services.
        QCOMPARE(dialog.Schedules()[0].Mask[1], -1);
    }
};

QTEST_MAIN(DlgTimeScheduleTest)
#include "DlgTimeScheduleTest.moc"

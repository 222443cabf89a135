// The port map editor: what Add accepts, the HTTP-only fields, Delete's question, the table's
// capacity, and that OK's rows reach the [Map] keys of the file.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/DlgMap.h"
#include "platform/IniFile.h"

namespace {

// Looks up the editor's controls by id once, so the tests can use names. The pointers belong to
// the dialog and the struct keeps a reference to it, so a MapForm must not outlive its dialog.
struct MapForm {
    explicit MapForm(CDlgMap& dialog)
        : List(qobject_cast<QTableWidget*>(FindControl(&dialog, 1206))),
          Type(qobject_cast<QComboBox*>(FindControl(&dialog, 1165))),
          DestHost(qobject_cast<QLineEdit*>(FindControl(&dialog, 3221))),
          DestPort(qobject_cast<QLineEdit*>(FindControl(&dialog, 1122))),
          SourceHost(qobject_cast<QLineEdit*>(FindControl(&dialog, 3222))),
          LocalPort(qobject_cast<QLineEdit*>(FindControl(&dialog, 1123))),
          ChangeHost(qobject_cast<QCheckBox*>(FindControl(&dialog, 1108))), Dialog(dialog)
    {
    }
    // Sets the four fields that each kind of mapping uses. SourceHost and ChangeHost are left as
    // they are, so a test that needs them sets them after this call. A type of -1 clears the
    // choice in the list.
    void Fill(int type, const QString& host, const QString& destPort, const QString& localPort)
    {
        Type->setCurrentIndex(type);
        DestHost->setText(host);
        DestPort->setText(destPort);
        LocalPort->setText(localPort);
    }
    QTableWidget* List;
    QComboBox* Type;
    QLineEdit* DestHost;
    QLineEdit* DestPort;
    QLineEdit* SourceHost;
    QLineEdit* LocalPort;
    QCheckBox* ChangeHost;
    CDlgMap& Dialog;
};

} // namespace

class DlgMapTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // storedPortOut is compared only for rows that are added; the 0 in the refused rows is just a
    // filler.
    void add_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("destPort");
        QTest::addColumn<QString>("localPort");
        QTest::addColumn<bool>("added");
        QTest::addColumn<int>("storedPortOut");
        QTest::newRow("plain TCP") << 0 << "80"
                                   << "8080" << true << 80;
        // The leading digits are enough: "80x" is accepted and stored as 80, while the table goes
        // on showing "80x".
        QTest::newRow("leading digits") << 1 << "80x"
                                        << "53" << true << 80;
        QTest::newRow("not a number") << 0 << "abc"
                                      << "8080" << false << 0;
        QTest::newRow("no type") << -1 << "80"
                                 << "8080" << false << 0;
        QTest::newRow("local port 0") << 2 << "80"
                                      << "0" << false << 0;
        // 70000 is above 65535, the highest port number, so the row is refused and not cut down to
        // 16 bits.
        QTest::newRow("beyond the port range") << 0 << "70000"
                                               << "8080" << false << 0;
    }
    void add()
    {
        QFETCH(int, type);
        QFETCH(QString, destPort);
        QFETCH(QString, localPort);
        QFETCH(bool, added);
        QFETCH(int, storedPortOut);
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgMap dialog;
        MapForm form(dialog);
        form.Fill(type, "example.test", destPort, localPort);
        // 1162 is the Add command. It is sent straight to the handler, so the dialog need not be
        // shown.
        dialog.OnCommand(1162);
        QCOMPARE(form.List->rowCount(), added ? 1 : 0);
        // A refused row ends here, because the checks below read row 0, which would not exist.
        if (!added)
            return;
        QCOMPARE(form.List->item(0, 2)->text(), destPort); // shown as typed
        // The typed text becomes a number on the way into the settings, so PortOut can be checked
        // only after OK.
        dialog.accept();
        const auto data = g_Settings.Snapshot();
        QCOMPARE(data->MapCount, 1);
        QCOMPARE(data->MapEntries[0].Type, type);
        QCOMPARE(data->MapEntries[0].PortOut, storedPortOut);
        QCOMPARE(data->MapEntries[0].Host, std::string("example.test"));
    }

    void httpOnlyFieldsFollowTheType()
    {
        g_Settings.Load();
        CDlgMap dialog;
        MapForm form(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The order 0, 2, 1 makes the fields go from hidden to shown and back to hidden. The first
        // element is spelled std::pair so that the type of the braced list can be deduced.
        for (const auto& [type, visible] : {std::pair{0, false}, {2, true}, {1, false}}) {
            form.Type->setCurrentIndex(type);
            QCOMPARE(form.SourceHost->isVisibleTo(&dialog), visible);
            QCOMPARE(form.ChangeHost->isVisibleTo(&dialog), visible);
            QCOMPARE(FindControl(&dialog, 1227)->isVisibleTo(&dialog), visible);
        }
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("rowsLeft");
        QTest::newRow("yes removes both") << BOX_ANSWER_YES << 1;
        QTest::newRow("no keeps them") << BOX_ANSWER_NO << 3;
    }
    void deleteAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(int, rowsLeft);
        RecordingHooks hooks;
        // The answer has to be in place before Delete is sent, since the question is answered
        // while the command runs.
        hooks.BoxAnswer = answer;
        CDlgMap dialog;
        MapForm form(dialog);
        // The rows differ only in their local port, which is how the survivor is recognised at the
        // end.
        for (const char* port : {"1001", "1002", "1003"}) {
            form.Fill(0, "h", "80", port);
            dialog.OnCommand(1162);
        }
        // Whatever Add left selected is dropped first, so that exactly rows 0 and 2 are marked.
        // setSelected() adds the third row without releasing the first one.
        form.List->clearSelection();
        form.List->selectRow(0);
        form.List->item(2, 0)->setSelected(true);
        dialog.OnCommand(203);
        // One question covers both rows; it is not asked per row.
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QCOMPARE(hooks.Boxes[0].Text, QString("Are you sure to delete these items?"));
        QCOMPARE(form.List->rowCount(), rowsLeft);
        // The marked rows are not adjacent. Once row 0 is gone the old row 2 sits at index 1, so
        // removing by stale indexes would take the wrong row. Column 4 is the local port, and 1002
        // must be what is left.
        if (rowsLeft == 1)
            QCOMPARE(form.List->item(0, 4)->text(), QString("1002"));
    }

    void refusesRowsBeyondTheTable()
    {
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgMap dialog;
        MapForm form(dialog);
        // The loop runs to MAX_PORT_MAPS inclusive, one Add more than the table holds. Only that
        // last one is refused, hence the single box below.
        for (int i = 0; i <= MAX_PORT_MAPS; ++i) {
            form.Fill(0, "h", "80", QString::number(2000 + i));
            dialog.OnCommand(1162);
        }
        QCOMPARE(form.List->rowCount(), MAX_PORT_MAPS);
        QCOMPARE(int(hooks.Boxes.size()), 1);
    }

    void selectingARowFillsTheFields()
    {
        // Stored before the dialog is constructed, because the dialog takes its rows from the
        // settings. In this entry 8081 is the destination port and 81 the local one.
        g_Settings.Modify([](SettingsData& data) {
            data.MapCount = 1;
            data.MapEntries[0] = {PORTMAP_HTTP, "inner.test", 8081, "outer.test", 81, 1};
        });
        CDlgMap dialog;
        MapForm form(dialog);
        form.List->selectRow(0);
        // PORTMAP_HTTP is index 2 of the type list, the same index for which the HTTP-only fields
        // are shown.
        QCOMPARE(form.Type->currentIndex(), 2);
        QCOMPARE(form.SourceHost->text(), QString("outer.test"));
        QCOMPARE(form.LocalPort->text(), QString("81"));
        QVERIFY(form.ChangeHost->isChecked());
        form.DestPort->setText("9090");
        // 1163 writes the fields back into the selected row instead of adding a new one.
        dialog.OnCommand(1163);
        QCOMPARE(form.List->item(0, 2)->text(), QString("9090"));
    }

    void okRowsReachTheFile()
    {
        RecordingHooks hooks;
        g_Settings.Load();
        {
            // The inner scope destroys this dialog before the file is checked and a second editor
            // is opened.
            CDlgMap dialog;
            MapForm form(dialog);
            form.Fill(0, "127.0.0.1", "7", "15000");
            dialog.OnCommand(1162);
            form.Fill(2, "web.test", "80", "8081");
            // Set after Fill, which does not touch these two controls. They then belong to the
            // second row only.
            form.SourceHost->setText("alias.test");
            form.ChangeHost->setChecked(true);
            dialog.OnCommand(1162);
            dialog.accept();
        }
        // OK has put the rows into the settings; this call writes them to the file, and 1 is its
        // success value.
        QCOMPARE(g_Settings.Save(), 1);
        const auto doc = platform::IniFile::Read(m_home->IniPath());
        QCOMPARE(doc.GetInt("Map", "Count", -1), 2);
        // Keys are numbered from 1, so table row 0 becomes Host1 and row 1 becomes PortType2,
        // HostSource2 and ChangeHost2.
        QCOMPARE(doc.GetString("Map", "Host1", ""), std::string("127.0.0.1"));
        QCOMPARE(doc.GetInt("Map", "PortIn1", 0), 15000);
        QCOMPARE(doc.GetInt("Map", "PortType2", 0), PORTMAP_HTTP);
        QCOMPARE(doc.GetString("Map", "HostSource2", ""), std::string("alias.test"));
        QCOMPARE(doc.GetInt("Map", "ChangeHost2", 0), 1);
        // Read back, the editor shows the same rows; Cancel then changes nothing.
        g_Settings.Load();
        // A copy by value, so that later changes to the settings cannot alter what is compared at
        // the end.
        const auto before = *g_Settings.Snapshot();
        CDlgMap again;
        MapForm form(again);
        QCOMPARE(form.List->rowCount(), 2);
        QCOMPARE(form.List->item(1, 3)->text(), QString("alias.test"));
        // Deletes all rows and confirms it. As the dialog then ends with reject(), the settings
        // must still equal the copy: edits stay in the table until OK.
        form.List->selectAll();
        hooks.BoxAnswer = BOX_ANSWER_YES;
        again.OnCommand(203);
        again.reject();
        QVERIFY(*g_Settings.Snapshot() == before);
    }
};

QTEST_MAIN(DlgMapTest)
#include "DlgMapTest.moc"

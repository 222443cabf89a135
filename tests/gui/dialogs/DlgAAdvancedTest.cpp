// The Customize dialog: edits to each refusal page survive a change of the shown page, the
// pages reach their files at the next save, the shutdown time is kept while its switch is
// off, and a MAC timeout that is not a number keeps the dialog open and stores nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgAAdvanced.h"
#include "platform/IniFile.h"

namespace {

// Gives null when the control is of another class. The tests use the result without a check, so
// the id has to name a T.
template <class T>
T* Control(QWidget* dialog, int id)
{
    return qobject_cast<T*>(FindControl(dialog, id));
}

} // namespace

class DlgAAdvancedTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // Index 1 is the page kept in authinfo-content.htm, index 2 the one in authinfo-account.htm.
    // Going from 1 to 2 and back makes the dialog put away and fetch both texts in its single edit
    // field.
    void pageEditsSurviveAndReachTheirFiles()
    {
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgAAdvanced dialog;
        auto* pages = Control<QComboBox>(&dialog, 1165);
        auto* text = Control<QPlainTextEdit>(&dialog, 1127);
        pages->setCurrentIndex(1);
        text->setPlainText("content refused: %Item%");
        pages->setCurrentIndex(2);
        // The umlaut and the dash show that the text survives the way to the file and back as
        // UTF-8.
        text->setPlainText("Konto abgelehnt für %IP% – %AuthResult%");
        pages->setCurrentIndex(1);
        QCOMPARE(text->toPlainText(), QString("content refused: %Item%"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The page files are read after this save, since accepting the dialog is not what writes
        // them.
        QCOMPARE(g_Settings.Save(), 1);
        QCOMPARE(m_home->Read("web/authinfo-content.htm"), std::string("content refused: %Item%"));
        QCOMPARE(QString::fromStdString(m_home->Read("web/authinfo-account.htm")),
                 QString("Konto abgelehnt für %IP% – %AuthResult%"));
    }

    void switchesAndTimesRoundTrip()
    {
        RecordingHooks hooks;
        // Each value differs from the fallback given when the file is read back below, so a key
        // that was lost fails the test instead of passing by default.
        m_home->Write("Tarvixo.ini", "[ShutDown]\nEnable=1\nShutDownTime=23:30\n"
                                     "[System]\nBugTrace=1\nCloseConfirm=0\nTimeoutMAC=450\n"
                                     "[Log]\nEnableReferer=0\n"
                                     "[StringEx]\nWebAuthTitleEx=Office proxy\n");
        g_Settings.Load();
        // A copy of the settings, not the shared snapshot, so that it keeps the values from before
        // the dialog.
        const auto before = *g_Settings.Snapshot();
        CDlgAAdvanced dialog;
        auto* shutdown = Control<QCheckBox>(&dialog, 1123);
        QVERIFY(Control<QLineEdit>(&dialog, 1126)->isEnabled());
        // Two clicks bring the switch back to where it was. In between the time field is disabled,
        // and 23:30 must come through that unchanged.
        shutdown->click();
        QVERIFY(!Control<QLineEdit>(&dialog, 1126)->isEnabled());
        shutdown->click();
        dialog.accept();
        QVERIFY(*g_Settings.Snapshot() == before);
        QCOMPARE(g_Settings.Save(), 1);
        const auto doc = platform::IniFile::Read(m_home->IniPath());
        QCOMPARE(doc.GetString("ShutDown", "ShutDownTime", ""), std::string("23:30"));
        QCOMPARE(doc.GetInt("ShutDown", "Enable", 0), 1);
        QCOMPARE(doc.GetInt("System", "BugTrace", 0), 1);
        QCOMPARE(doc.GetInt("System", "CloseConfirm", 1), 0);
        QCOMPARE(doc.GetInt("System", "TimeoutMAC", 0), 450);
        QCOMPARE(doc.GetInt("Log", "EnableReferer", 1), 0);
        QCOMPARE(doc.GetString("StringEx", "WebAuthTitleEx", ""), std::string("Office proxy"));
    }

    void badMacTimeoutStoresNothing()
    {
        RecordingHooks hooks;
        g_Settings.Load();
        const auto before = *g_Settings.Snapshot();
        CDlgAAdvanced dialog;
        // A second, valid change beside the bad one: the unchanged snapshot below then shows that
        // nothing at all was stored, not just that the timeout was left out.
        Control<QCheckBox>(&dialog, 1108)->click();
        Control<QLineEdit>(&dialog, 1121)->setText("2s");
        dialog.accept();
        // A QDialog reports Rejected until it is closed with another result, so this means that
        // accept did not go through.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QVERIFY(*g_Settings.Snapshot() == before);
    }
};

QTEST_MAIN(DlgAAdvancedTest)
#include "DlgAAdvancedTest.moc"

// The start-up password: the right password unlocks, a wrong one (case counts) locks and
// says so, and leaving with Esc keeps the lock as it was.
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/DlgLogin.h"

class DlgLoginTest : public GuiHomeTest {
    Q_OBJECT
private slots:

    // unlockedBefore and unlockedAfter are the PasswordVerified flag around the dialog, and boxes
    // is the number of messages shown.
    void login_data()
    {
        QTest::addColumn<QString>("adminPassword");
        QTest::addColumn<int>("unlockedBefore");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("pressEscape");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("unlockedAfter");
        QTest::addColumn<int>("boxes");
        QTest::newRow("empty password, empty entry")
            << "" << 0 << "" << false << int(QDialog::Accepted) << 1 << 0;
        QTest::newRow("right password")
            << "Secret" << 0 << "Secret" << false << int(QDialog::Accepted) << 1 << 0;
        // Starts unlocked, so the row shows that a wrong entry actively takes the flag from 1 to 0
        // instead of merely not setting it.
        QTest::newRow("case counts")
            << "Secret" << 1 << "secret" << false << int(QDialog::Rejected) << 0 << 1;
        // The entry begins with the whole password, so a comparison that stopped at the stored
        // length would let it through.
        QTest::newRow("longer entry")
            << "Secret" << 0 << "Secret2" << false << int(QDialog::Rejected) << 0 << 1;
        // Esc and a wrong password both end in Rejected. What tells them apart is that Esc checks
        // nothing: the flag stays 1 and no box appears, although a wrong text was typed.
        QTest::newRow("escape keeps the unlock")
            << "Secret" << 1 << "wrong" << true << int(QDialog::Rejected) << 1 << 0;
    }
    void login()
    {
        QFETCH(QString, adminPassword);
        QFETCH(int, unlockedBefore);
        QFETCH(QString, entered);
        QFETCH(bool, pressEscape);
        QFETCH(int, result);
        QFETCH(int, unlockedAfter);
        QFETCH(int, boxes);
        // Set up before the dialog so that its message lands in hooks.Boxes, where the test can
        // count it.
        RecordingHooks hooks;
        g_Settings.Modify([&](SettingsData& data) {
            data.AdminPassword = adminPassword.toStdString();
            data.PasswordVerified = unlockedBefore;
        });
        CDlgLogin dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* edit = qobject_cast<QLineEdit*>(FindControl(&dialog, IDC_PASSWORD));
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, entered);
        // The key goes to the edit field, not to a button, so this also covers that Return and Esc
        // typed there reach the dialog. The event is handled before the call returns, which lets
        // the result be read at once.
        QTest::keyClick(edit, pressEscape ? Qt::Key_Escape : Qt::Key_Return);
        QCOMPARE(dialog.result(), result);
        // A wrong password closes the dialog too; there is no second try in the same window.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(g_Settings.Snapshot()->PasswordVerified, unlockedAfter);
        QCOMPARE(int(hooks.Boxes.size()), boxes);
        // A failed QCOMPARE leaves the function, so once the count above has matched, Boxes[0]
        // exists here.
        if (boxes)
            QCOMPARE(hooks.Boxes[0].Text, QString("Wrong Password."));
    }

    void germanForm()
    {
        // Both files must be there before the dialog is constructed, as its texts are expected in
        // German from the start. The setting DEU selects deu.ini.
        m_home->Write("Language/Language.ini", "[Settings]\nLanguage=DEU\n");
        m_home->WriteLanguageFile(
            "deu.ini", {"Login=Anmeldung", "Password:=Kennwort:", "OK=OK", "Cancel=Abbrechen"});
        CDlgLogin dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Anmeldung"));
        auto* box = dialog.findChild<QDialogButtonBox*>();
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QString("Abbrechen"));
    }

    void comparesWholeTexts_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        // The umlauts take two bytes each in UTF-8, so equality has to hold for the bytes that
        // toStdString() yields.
        QTest::newRow("same") << "pässwörd"
                              << "pässwörd" << true;
        QTest::newRow("prefix") << "pass"
                                << "password" << false;
        QTest::newRow("both empty") << ""
                                    << "" << true;
        QTest::newRow("one empty") << ""
                                   << "x" << false;
        // Equal length and equal up to the end, so only a comparison that reaches the fourth byte
        // sees the difference.
        QTest::newRow("last byte") << "abcd"
                                   << "abce" << false;
    }
    void comparesWholeTexts()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(PasswordsMatch(a.toStdString(), b.toStdString()), equal);
        // Swapped arguments must give the same answer. With "pass" and "password" this covers both
        // the shorter and the longer text coming first.
        QCOMPARE(PasswordsMatch(b.toStdString(), a.toStdString()), equal);
    }
};

QTEST_MAIN(DlgLoginTest)
#include "DlgLoginTest.moc"

// The Cascading page: which entry it opens on, the lock on "All", that a change of the shown
// entry (by keyboard too) keeps the edits, Cancel All, and the authentication method that
// follows the domain into Tarvixo.ini.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgAdvUpper.h"
#include "platform/IniFile.h"

namespace {

// qobject_cast gives null for a control of another class, and the callers use the result at once
// without a check, so the type named here must match the control behind the id.
template <class T>
T* Control(QWidget* page, int id)
{
    return qobject_cast<T*>(FindControl(page, id));
}

} // namespace

// Qt Test calls the private slots one by one and runs a slot once per row when a slot of the same
// name with _data exists. The tests share the global g_Settings, so they load it again before
// building a page.
class DlgAdvUpperTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void opensOnTheFirstEntryInUse_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("listEnabled");
        QTest::newRow("nothing on") << ""
                                    << "All" << true;
        QTest::newRow("only SMTP on") << "[CascadingProxy]\nCascadingSMTP=1\n"
                                      << "SMTP" << true;
        // Both switches are on here: the common one in [System] wins over the SMTP one, so the
        // page shows "All" and its list is locked.
        QTest::newRow("common entry on locks the page")
            << "[System]\nCascadingProxy=1\n[CascadingProxy]\nCascadingSMTP=1\n"
            << "All" << false;
    }
    void opensOnTheFirstEntryInUse()
    {
        QFETCH(QString, ini);
        QFETCH(QString, shown);
        QFETCH(bool, listEnabled);
        // The file must be written before Load, because the page sees only the snapshot taken from
        // g_Settings.
        m_home->Write("Tarvixo.ini", ini.toStdString());
        g_Settings.Load();
        CDlgAdvUpper page;
        page.Load(*g_Settings.Snapshot());
        auto* kinds = Control<QComboBox>(&page, 1165);
        QCOMPARE(kinds->currentText(), shown);
        QCOMPARE(kinds->isEnabled(), listEnabled);
        // Only the locked row gets here: one click on the box must free the list at once, without
        // storing or reloading.
        if (!listEnabled) {
            Control<QCheckBox>(&page, 1081)->click();
            QVERIFY(kinds->isEnabled());
        }
    }

    void keyboardChangeKeepsTheEdits()
    {
        g_Settings.Load();
        CDlgAdvUpper page;
        page.Load(*g_Settings.Snapshot());
        auto* kinds = Control<QComboBox>(&page, 1165);
        kinds->setCurrentIndex(1); // WWW
        Control<QCheckBox>(&page, 1081)->click();
        Control<QLineEdit>(&page, 1025)->setText("upstream.test");
        Control<QLineEdit>(&page, 1151)->setText("3128");
        kinds->setFocus();
        // The page must save the WWW edits and show the SOCKS ones on a bare change of index,
        // since the popup list never opens.
        QTest::keyClick(kinds, Qt::Key_Down); // SOCKS, without opening the list
        QCOMPARE(kinds->currentText(), QString("SOCKS"));
        // SOCKS has no host of its own, so text left over from WWW would show up here.
        QCOMPARE(Control<QLineEdit>(&page, 1025)->text(), QString());
        QTest::keyClick(kinds, Qt::Key_Up);
        QCOMPARE(Control<QLineEdit>(&page, 1025)->text(), QString("upstream.test"));
        // Store fills a local copy, so the global settings stay as loaded.
        SettingsData data = *g_Settings.Snapshot();
        page.Store(data);
        QCOMPARE(data.CascadingKind[PROXY_KIND_WWW], 1);
        QCOMPARE(data.KindProxyAddr[PROXY_KIND_WWW], std::string("upstream.test"));
        QCOMPARE(data.KindPort[PROXY_KIND_WWW], 3128);
    }

    void cancelAllKeepsHostsAndCredentials()
    {
        m_home->Write("Tarvixo.ini",
                      "[System]\nCascadingProxy=1\n[CascadingProxy]\nProxyAddr=all.test\n"
                      "CascadingWWW=1\nWWWProxyAddr=www.test\nWWWUserName=ann\n"
                      "CascadingOTHERS=1\nOTHERSPort=1080\n");
        g_Settings.Load();
        CDlgAdvUpper page;
        page.Load(*g_Settings.Snapshot());
        page.CancelAll();
        g_Settings.Modify([&](SettingsData& data) { page.Store(data); });
        QCOMPARE(g_Settings.Save(), 1);
        const auto doc = platform::IniFile::Read(m_home->IniPath());
        // The default of -1 tells a key that was not written from one written as 0.
        QCOMPARE(doc.GetInt("System", "CascadingProxy", -1), 0);
        // SOCKS, SMTP and POP3 have no switch in the file above, yet their keys must be saved as 0
        // too.
        for (const char* kind : {"WWW", "SOCKS", "SMTP", "POP3", "OTHERS"})
            QCOMPARE(doc.GetInt("CascadingProxy", std::string("Cascading") + kind, -1), 0);
        QCOMPARE(doc.GetString("CascadingProxy", "ProxyAddr", ""), std::string("all.test"));
        QCOMPARE(doc.GetString("CascadingProxy", "WWWProxyAddr", ""), std::string("www.test"));
        QCOMPARE(doc.GetString("CascadingProxy", "WWWUserName", ""), std::string("ann"));
        QCOMPARE(doc.GetInt("CascadingProxy", "OTHERSPort", 0), 1080);
    }

    void authMethodFollowsTheDomain_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("method");
        // The file starts with domain OLD and method NTLM. Replacing the domain by CORP keeps
        // NTLM, while emptying it must turn the stored method into Basic.
        QTest::newRow("domain") << "CORP"
                                << "NTLM";
        QTest::newRow("no domain") << ""
                                   << "Basic";
    }
    void authMethodFollowsTheDomain()
    {
        QFETCH(QString, domain);
        QFETCH(QString, method);
        m_home->Write("Tarvixo.ini", "[CascadingProxy]\nCascadingWWW=1\nWWWNeedAuth=1\n"
                                     "WWWDomain=OLD\nWWWAuthMethod=NTLM\n");
        g_Settings.Load();
        CDlgAdvUpper page;
        page.Load(*g_Settings.Snapshot());
        QCOMPARE(Control<QComboBox>(&page, 1165)->currentText(), QString("WWW"));
        QVERIFY(Control<QLineEdit>(&page, 1224)->isEnabled());
        Control<QLineEdit>(&page, 1224)->setText(domain);
        g_Settings.Modify([&](SettingsData& data) { page.Store(data); });
        QCOMPARE(g_Settings.Save(), 1);
        const auto doc = platform::IniFile::Read(m_home->IniPath());
        QCOMPARE(QString::fromStdString(doc.GetString("CascadingProxy", "WWWAuthMethod", "")),
                 method);
    }
};

// The class with Q_OBJECT is declared in this source file, so its moc output has to be included
// here, after the class.
QTEST_MAIN(DlgAdvUpperTest)
#include "DlgAdvUpperTest.moc"

// The configuration dialog: the shared HTTP-family port, the marked local addresses, the
// refusal of unusable ports, the round trip of its keys through Tarvixo.ini, and the commands
// the engine gets after OK.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/ConfigurationApply.h"
#include "gui/dialogs/DlgOption.h"
#include "platform/IniFile.h"
#include "platform/NetAddress.h"

namespace {

std::uint32_t Address(const char* text) { return platform::ParseDottedIPv4(text); }

// Gives null when the id names a widget of another class, so T has to match the control.
template <class T>
T* Control(QWidget& dialog, int id)
{
    return qobject_cast<T*>(FindControl(&dialog, id));
}

// The host has 10.0.0.1 and 192.168.0.1; detection finds both without probing the Internet.
class FakeHost {
public:
    FakeHost()
    {
        // This source is static and serves every dialog, so it stays in force until the destructor
        // replaces it. It fills the address lists, while the one given to g_Settings below serves
        // detection.
        CDlgOption::SetHostAddressSource([] {
            return std::vector<std::uint32_t>{Address("10.0.0.1"), Address("192.168.0.1")};
        });
        LocalAddressSource source;
        // The lambda captures this object to count the calls, so the FakeHost must live as long as
        // g_Settings holds the source.
        source.ListHostAddresses = [this] {
            ++Detections;
            return std::vector<std::uint32_t>{Address("10.0.0.1"), Address("192.168.0.1")};
        };
        source.ConnectToWebSite = [](const std::string&, std::uint32_t&) { return 0; };
        source.RouteSourceAddress = [](std::uint32_t) { return 0u; };
        g_Settings.SetLocalAddressSource(source);
    }
    // Puts empty sources back. Otherwise g_Settings would keep a lambda pointing at a destroyed
    // FakeHost, and the next detection would use it.
    ~FakeHost()
    {
        CDlgOption::SetHostAddressSource({});
        g_Settings.SetLocalAddressSource({});
    }
    int Detections = 0;
};

} // namespace

class DlgOptionTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void httpFamilySharesOnePort_data()
    {
        QTest::addColumn<int>("editId");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("typed into HTTP") << 1024 << "8080"
                                         << "8080";
        QTest::newRow("typed into Gopher") << 1046 << "8080"
                                           << "8080";
        // Typing an empty text sends no keys, so it is the clear() in the test that must put 0
        // into all four fields.
        QTest::newRow("Secure cleared") << 1026 << ""
                                        << "0";
    }
    void httpFamilySharesOnePort()
    {
        QFETCH(int, editId);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        RecordingHooks hooks;
        FakeHost host;
        CDlgOption dialog;
        auto* edit = Control<QLineEdit>(dialog, editId);
        edit->clear();
        // Keys arrive one at a time, so the other fields are brought into line at each step while
        // 8080 is being typed.
        QTest::keyClicks(edit, typed);
        for (int id : {1024, 1026, 1044, 1046})
            QCOMPARE(Control<QLineEdit>(dialog, id)->text(), shown);
        // The 0 of the cleared row is accepted too and is stored as PortHTTP.
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(g_Settings.Snapshot()->PortHTTP, shown.toInt());
    }

    void marksBecomeTheLocalAddresses_data()
    {
        QTest::addColumn<QStringList>("marked");
        QTest::addColumn<QString>("localIP");
        // LocalIP holds the marked addresses in list order, each followed by a semicolon, the last
        // one included. No marks give an empty text.
        QTest::newRow("both") << QStringList{"10.0.0.1", "192.168.0.1"} << "10.0.0.1;192.168.0.1;";
        QTest::newRow("second only") << QStringList{"192.168.0.1"} << "192.168.0.1;";
        QTest::newRow("none") << QStringList{} << "";
    }
    void marksBecomeTheLocalAddresses()
    {
        QFETCH(QStringList, marked);
        QFETCH(QString, localIP);
        RecordingHooks hooks;
        FakeHost host;
        m_home->Write("Tarvixo.ini", "[system]\nAutoDetect=0\nLocalIP=10.0.0.1;\n");
        CDlgOption dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* list = Control<QComboBox>(dialog, 1037);
        auto* mark = Control<QCheckBox>(dialog, 1108);
        QVERIFY(list->isEnabled());
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentText(), QString("10.0.0.1"));
        QVERIFY(mark->isChecked());
        for (int index = 0; index < list->count(); ++index) {
            list->setCurrentIndex(index);
            if (mark->isChecked() != marked.contains(list->itemText(index)))
                mark->click();
        }
        dialog.accept();
        QCOMPARE(QString::fromStdString(g_Settings.Snapshot()->LocalIP), localIP);
    }

    void autoDetectOnDetectsAtOnce()
    {
        RecordingHooks hooks;
        FakeHost host;
        m_home->Write("Tarvixo.ini", "[system]\nAutoDetect=0\n");
        CDlgOption dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Opening the dialog may already have run a detection, so the count is compared with this
        // value and not with 0.
        const int before = host.Detections;
        auto* autoDetect = Control<QCheckBox>(dialog, 1111);
        autoDetect->click();
        QVERIFY(host.Detections > before);
        QVERIFY(!Control<QComboBox>(dialog, 1037)->isEnabled());
        // Back to manual choice, the list can be used again. The file named no LocalIP, and the
        // addresses just detected are not turned into marks.
        autoDetect->click();
        QVERIFY(Control<QComboBox>(dialog, 1037)->isEnabled());
        QVERIFY(!Control<QCheckBox>(dialog, 1108)->isChecked());
    }

    // message is a part of the expected text, which is why it is searched for and not compared.
    // LISTEN is a marker that the test replaces with a real port number.
    void unusablePortsKeepTheDialogOpen_data()
    {
        QTest::addColumn<int>("editId");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty SOCKS port") << 1061 << ""
                                          << "Please enter an integer.";
        // Nothing sets the SOCKS port here, so it has its default of 1080 and the FTP field runs
        // into it.
        QTest::newRow("FTP on the SOCKS port") << 1025 << "1080"
                                               << "Port 1080 is used by another service.";
        QTest::newRow("port held by another program") << 1054 << "LISTEN"
                                                      << "is already in use by another program.";
    }
    void unusablePortsKeepTheDialogOpen()
    {
        QFETCH(int, editId);
        QFETCH(QString, text);
        QFETCH(QString, message);
        RecordingHooks hooks;
        FakeHost host;
        // Declared outside the if block because it must go on listening until accept() has tried
        // the port.
        QTcpServer holder;
        if (text == "LISTEN") {
            // Port 0 lets the system pick a free one, so the test does not depend on a fixed port
            // being available.
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            text = QString::number(holder.serverPort());
        }
        CDlgOption dialog;
        // Copied after the dialog is constructed, since that may load the settings, so the
        // comparison covers accept() alone.
        const auto before = *g_Settings.Snapshot();
        Control<QLineEdit>(dialog, editId)->setText(text);
        dialog.accept();
        // Rejected is also the value a dialog has before it is finished. It shows here that
        // accept() did not complete; the dialog was never shown, so visibility would prove
        // nothing.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QVERIFY2(hooks.Boxes[0].Text.contains(message), qPrintable(hooks.Boxes[0].Text));
        QVERIFY(*g_Settings.Snapshot() == before);
    }

    void keysRoundTripThroughTheFile()
    {
        RecordingHooks hooks;
        FakeHost host;
        // The section is spelled OutgoinIP in the file, and the dialog reads and writes that
        // spelling. The values are mixed on purpose: StartDNS is -1 and has to come back as -1,
        // not as 1, and the Telnet address is none of the host's two.
        m_home->Write("Tarvixo.ini",
                      "[Port]\nHTTP=3128\nSOCKS=1081\nFTP=2122\nTELNET=2323\nNews=1119\n"
                      "[system]\nStartHTTP=0\nStartSocks=1\nStartFtp=0\nStartTelnet=1\n"
                      "StartNews=0\nStartMail=0\nStartDNS=-1\nDial=1\nAutoHide=1\nStartMap=0\n"
                      "StartSecure=0\nStartFTPWeb=1\nStartGopher=0\nAutoDetect=1\n"
                      "[OutgoinIP]\nHTTP=10.0.0.1\nSOCKS=192.168.0.1\nFTP=0.0.0.0\n"
                      "Telnet=172.31.0.9\n");
        const std::string original = m_home->Read("Tarvixo.ini");
        CDlgOption dialog;
        QCOMPARE(Control<QLineEdit>(dialog, 1044)->text(), QString("3128"));
        QCOMPARE(Control<QComboBox>(dialog, 1041)->currentText(), QString("10.0.0.1"));
        QVERIFY(!Control<QComboBox>(dialog, 1042)->isEnabled());
        QCOMPARE(Control<QComboBox>(dialog, 1042)->currentText(), QString("0.0.0.0"));
        // An address the host does not have shows no choice.
        QCOMPARE(Control<QComboBox>(dialog, 1049)->currentIndex(), -1);
        dialog.accept();
        // The second half of OK: after it the keys are checked in the file and the engine must
        // have had its commands.
        QVERIFY(ApplyConfiguration(&dialog));
        const auto doc = platform::IniFile::Read(m_home->IniPath());
        // The outgoing Telnet address is left out, because it could not be shown as a choice and
        // so is not expected to come back.
        const std::vector<std::tuple<const char*, const char*, std::string>> expected{
            {"Port", "HTTP", "3128"},
            {"Port", "SOCKS", "1081"},
            {"Port", "FTP", "2122"},
            {"Port", "TELNET", "2323"},
            {"Port", "News", "1119"},
            {"system", "StartHTTP", "0"},
            {"system", "StartSocks", "1"},
            {"system", "StartFtp", "0"},
            {"system", "StartTelnet", "1"},
            {"system", "StartNews", "0"},
            {"system", "StartMail", "0"},
            {"system", "StartDNS", "-1"},
            {"system", "Dial", "1"},
            {"system", "AutoHide", "1"},
            {"system", "StartMap", "0"},
            {"system", "StartSecure", "0"},
            {"system", "StartFTPWeb", "1"},
            {"system", "StartGopher", "0"},
            {"system", "AutoDetect", "1"},
            {"OutgoinIP", "HTTP", "10.0.0.1"},
            {"OutgoinIP", "SOCKS", "192.168.0.1"},
            {"OutgoinIP", "FTP", "0.0.0.0"},
        };
        // No expected value is "?", so a key that is absent from the file fails the comparison.
        for (const auto& [section, key, value] : expected)
            QCOMPARE(doc.GetString(section, key, "?"), value);
        // The order matters: the engine has to reload the settings before it starts and stops
        // services by them. The list is compared whole, so a further call would fail as well.
        QCOMPARE(hooks.Engine->Calls, (QStringList{"ReloadSettings", "ApplyServices"}));
        // The values are the same as before, so the checks above would also pass on a file nobody
        // had written. A changed text proves that it was.
        QVERIFY(original != m_home->Read("Tarvixo.ini"));
    }

    void cancelChangesNothing()
    {
        RecordingHooks hooks;
        FakeHost host;
        m_home->Write("Tarvixo.ini", "[Port]\nHTTP=3128\n");
        // Loaded first so that the copy below already holds port 3128 and opening the dialog
        // cannot cause a difference.
        g_Settings.Load();
        const auto before = *g_Settings.Snapshot();
        CDlgOption dialog;
        // 1024 is one of the four fields that share the HTTP port, so this edit alters the other
        // three on screen as well. None of it may reach the settings.
        Control<QLineEdit>(dialog, 1024)->setText("9999");
        Control<QCheckBox>(dialog, 1034)->click();
        dialog.reject();
        QVERIFY(*g_Settings.Snapshot() == before);
        // Cancel must not bother the engine either: neither a reload nor a restart of services is
        // requested.
        QVERIFY(hooks.Engine->Calls.isEmpty());
    }
};

QTEST_MAIN(DlgOptionTest)
#include "DlgOptionTest.moc"

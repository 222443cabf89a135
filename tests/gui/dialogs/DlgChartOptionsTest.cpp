// The chart options: the fields come from the settings file as it is on disk, OK stores the
// leading digits (the bandwidth in bytes, 64-bit and limited to the int range) and tells the
// engine to reload.
#include <QLineEdit>
#include <QTest>

#include <climits>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgChartOptions.h"
#include "platform/IniFile.h"

namespace {

// In the tests below 1123 is the field for the connections and 1124 the one for the bandwidth,
// which is shown in units of 1024 bytes.
QLineEdit* Edit(QWidget* dialog, int id)
{
    return qobject_cast<QLineEdit*>(FindControl(dialog, id));
}

} // namespace

class DlgChartOptionsTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void DefaultsAndFileChangesShow()
    {
        RecordingHooks hooks;
        g_Settings.Load();
        {
            CDlgChartOptions dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(Edit(&dialog, 1123)->text(), QStringLiteral("100"));
            // The default of 262144 bytes divided by 1024 is 256.
            QCOMPARE(Edit(&dialog, 1124)->text(), QStringLiteral("256"));
        }
        // Another process edits the file: the dialog reads it again.
        const std::string ini = CSettings::GetIniPath();
        // g_Settings is not loaded again after these writes, so the new values can reach the
        // second dialog only from the file. The 1048576 bytes then show as 1024.
        platform::IniFile::WriteProfileString(ini, "System", "MaximumConnectionsChart", "40");
        platform::IniFile::WriteProfileString(ini, "System", "MaximumBandwidthChart", "1048576");
        CDlgChartOptions dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(Edit(&dialog, 1123)->text(), QStringLiteral("40"));
        QCOMPARE(Edit(&dialog, 1124)->text(), QStringLiteral("1024"));
    }

    void OkStoresLeadingDigits_data()
    {
        QTest::addColumn<QString>("connections");
        QTest::addColumn<QString>("bandwidth");
        QTest::addColumn<int>("storedConnections");
        QTest::addColumn<int>("storedBandwidth");
        // The bandwidth is multiplied by 1024 when stored: 512 becomes 524288.
        QTest::newRow("plain") << "100"
                               << "512" << 100 << 524288;
        // Text without a leading number is not refused; it is stored as 0.
        QTest::newRow("not a number") << "abc"
                                      << "abc" << 0 << 0;
        // Leading blanks are skipped and reading stops at the first character that is no digit, so
        // "64 KB" gives 64, stored as 65536.
        QTest::newRow("leading digits") << " 30x"
                                        << "64 KB" << 30 << 65536;
        // The smallest bandwidth that no longer fits: 2097152 times 1024 is 2147483648, one more
        // than INT_MAX. The product has to be formed in 64 bits before it is limited.
        QTest::newRow("beyond 32 bits") << "50"
                                        << "2097152" << 50 << INT_MAX;
        // Here the typed numbers themselves are beyond 32 bits, so the limit has to hold for the
        // connections as well, which are not multiplied.
        QTest::newRow("huge") << "99999999999"
                              << "99999999999" << INT_MAX << INT_MAX;
    }
    void OkStoresLeadingDigits()
    {
        QFETCH(QString, connections);
        QFETCH(QString, bandwidth);
        QFETCH(int, storedConnections);
        QFETCH(int, storedBandwidth);
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgChartOptions dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Edit(&dialog, 1123)->setText(connections);
        Edit(&dialog, 1124)->setText(bandwidth);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const std::string ini = CSettings::GetIniPath();
        // The fallback of -1 tells a key that was never written from a stored 0.
        QCOMPARE(platform::IniFile::GetProfileInt(ini, "System", "MaximumConnectionsChart", -1),
                 storedConnections);
        QCOMPARE(platform::IniFile::GetProfileInt(ini, "System", "MaximumBandwidthChart", -1),
                 storedBandwidth);
        // Compares the whole list of calls, so the engine has to be told exactly once and nothing
        // else may be asked of it.
        QCOMPARE(hooks.Engine->Calls, QStringList{"ReloadSettings"});
    }

    void CancelChangesNothing()
    {
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgChartOptions dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Had this been stored, the bandwidth would be 1024 bytes; the check below still finds the
        // default of 262144.
        Edit(&dialog, 1124)->setText(QStringLiteral("1"));
        dialog.reject();
        QCOMPARE(g_Settings.Snapshot()->MaximumBandwidthChart, 262144);
        QVERIFY(hooks.Engine->Calls.isEmpty());
    }
};

QTEST_MAIN(DlgChartOptionsTest)
#include "DlgChartOptionsTest.moc"

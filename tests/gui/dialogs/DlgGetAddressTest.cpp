// The get-address dialog: what Retrieve fills in from a name, an address or nothing, and what
// Apply hands to the account editor.
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgGetAddress.h"
#include "platform/NetAddress.h"

namespace {

CDlgGetAddress* MakeDialog(std::vector<std::uint32_t>* probed)
{
    return new CDlgGetAddress(
        nullptr,
        [](const std::string& name, std::uint32_t& address) {
            // The match is exact, so "nobody" and an empty name both count as unknown, and the
            // caller's address is left untouched.
            if (name != "labpc-7")
                return false;
            address = platform::ParseDottedIPv4("10.0.0.7");
            return true;
        },
        [probed](std::uint32_t address, std::string& mac, std::string& name) {
            // Recorded before the address is looked at, so a host that does not answer still
            // counts as one probe.
            probed->push_back(address);
            const std::string text = platform::FormatIPv4(address);
            if (text == "10.0.0.7") {
                mac = "0200AA000007"; // the editor gets it in lower case
                name = "LABPC-7";
            } else if (text == "10.0.0.5") {
                mac = "0200aa000005";
                name = "PROXY";
            } else {
                return false;
            }
            return true;
        },
        [] { return std::vector<std::uint32_t>{platform::ParseDottedIPv4("10.0.0.5")}; });
}

// Gives null when the id belongs to another kind of widget. The tests use the result directly, so
// an id passed here must be that of a line edit.
QLineEdit* Edit(QWidget* dialog, int id)
{
    return qobject_cast<QLineEdit*>(FindControl(dialog, id));
}

} // namespace

class DlgGetAddressTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // Qt Test pairs this with retrieve() by name and runs that once per row. The first two columns
    // are typed in, the other three are the texts expected after the click.
    void retrieve_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("nameAfter");
        QTest::addColumn<QString>("addressAfter");
        QTest::addColumn<QString>("mac");
        QTest::newRow("both empty: this computer") << ""
                                                   << ""
                                                   << "PROXY"
                                                   << "10.0.0.5"
                                                   << "0200aa000005";
        QTest::newRow("a name replaces the typed address") << "labpc-7"
                                                           << "10.0.0.99"
                                                           << "labpc-7"
                                                           << "10.0.0.7"
                                                           << "0200aa000007";
        QTest::newRow("an address gives the name") << ""
                                                   << "10.0.0.7"
                                                   << "LABPC-7"
                                                   << "10.0.0.7"
                                                   << "0200aa000007";
        QTest::newRow("unknown name keeps the address") << "nobody"
                                                        << "10.0.0.5"
                                                        << "nobody"
                                                        << "10.0.0.5"
                                                        << "0200aa000005";
        QTest::newRow("silent host") << ""
                                     << "10.0.0.8"
                                     << ""
                                     << "10.0.0.8"
                                     << "";
        QTest::newRow("no address") << ""
                                    << "not-an-address"
                                    << ""
                                    << "not-an-address"
                                    << "";
    }
    void retrieve()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, nameAfter);
        QFETCH(QString, addressAfter);
        QFETCH(QString, mac);
        // Declared before the dialog so that it is destroyed after it, because the probe holds a
        // pointer to it.
        std::vector<std::uint32_t> probed;
        std::unique_ptr<CDlgGetAddress> dialog(MakeDialog(&probed));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // Control 1020 is Apply. It starts disabled and one Retrieve enables it, even in the rows
        // where nothing was found.
        QVERIFY(!FindControl(dialog.get(), 1020)->isEnabled());
        Edit(dialog.get(), 1121)->setText(name);
        Edit(dialog.get(), 1122)->setText(address);
        QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(dialog.get(), 1199)),
                          Qt::LeftButton);
        QCOMPARE(Edit(dialog.get(), 1121)->text(), nameAfter);
        QCOMPARE(Edit(dialog.get(), 1122)->text(), addressAfter);
        QCOMPARE(Edit(dialog.get(), 1123)->text(), mac);
        QVERIFY(FindControl(dialog.get(), 1020)->isEnabled());
        QCOMPARE(int(probed.size()), addressAfter == "not-an-address" ? 0 : 1);
    }

    void applyHandsOverAlsoEmptyTexts()
    {
        std::vector<std::uint32_t> probed;
        std::unique_ptr<CDlgGetAddress> dialog(MakeDialog(&probed));
        // The spy has to be connected before the click, since it records only what is emitted
        // afterwards.
        QSignalSpy applied(dialog.get(), &CDlgGetAddress::applied);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        Edit(dialog.get(), 1122)->setText("10.0.0.8");
        dialog->OnRetrieve();
        QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(dialog.get(), 1020)),
                          Qt::LeftButton);
        QCOMPARE(applied.count(), 1);
        QCOMPARE(applied[0][0].toString(), QString("10.0.0.8"));
        QCOMPARE(applied[0][1].toString(), QString(""));
        // Apply also closes the dialog as accepted, besides emitting the signal.
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(DlgGetAddressTest)
#include "DlgGetAddressTest.moc"

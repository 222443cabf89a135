// The address scan with scripted probes: which ranges start, how answering hosts become
// consecutive accounts, and that Stop and Close end a scan without waiting for its probes and
// drop the answers that come later.
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/dialogs/DlgAutoScan.h"
#include "platform/NetAddress.h"

namespace {

// The host sits in 10.0.0.0/16.
std::vector<platform::HostIPv4Interface> HostNetworks()
{
    return {{.Address = platform::ParseDottedIPv4("10.0.0.5"),
             .Netmask = platform::ParseDottedIPv4("255.255.0.0")}};
}

// Probes that answer from a table and can be held until released.
struct ScriptedProbes {
    // Atomic because the worker threads count while the test thread reads.
    std::atomic<int> Calls{0};
    // Read by the workers without the lock, so a test has to fill it before the scan starts and
    // leave it alone afterwards.
    std::map<std::string, std::pair<std::string, std::string>> Answers; // address: mac, name
    // Guards Hold alone, together with the condition variable below.
    std::mutex Lock;
    std::condition_variable Released;
    // Has to be set before the scan starts to catch its first probes; Release() clears it.
    bool Hold = false;

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // workers and not just the dialog. That is why the tests call WaitForWorkers() before it goes
    // out of scope.
    CAddressScan::Probe Get()
    {
        return [this](std::uint32_t address, std::string& mac, std::string& name) {
            // Counted before the wait, so a probe that is being held already shows in Calls.
            ++Calls;
            {
                // The inner block gives the lock back before the lookup. The wait tests its
                // condition first, so with Hold false it passes at once, and a spurious wake-up
                // does not let a probe through.
                std::unique_lock<std::mutex> lock(Lock);
                Released.wait(lock, [this] { return !Hold; });
            }
            // An address missing from the table gives false, meaning no answer, and leaves mac and
            // name untouched.
            const auto it = Answers.find(platform::FormatIPv4(address));
            if (it == Answers.end())
                return false;
            mac = it->second.first;
            name = it->second.second;
            return true;
        };
    }
    void Release()
    {
        // Changing Hold under the lock means no worker can miss the wake-up between testing the
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(Lock);
        Hold = false;
        Released.notify_all();
    }
};

void SetRange(QWidget* dialog, const QString& low, const QString& high)
{
    qobject_cast<QLineEdit*>(FindControl(dialog, 1000))->setText(low);
    qobject_cast<QLineEdit*>(FindControl(dialog, 1123))->setText(high);
}

bool Enabled(QWidget* dialog, int id) { return FindControl(dialog, id)->isEnabled(); }

// The number of live workers belongs to the class and not to one scan, so it can still be polled
// after the dialog has been destroyed. It gets up to 20 seconds to reach zero.
void WaitForWorkers()
{
    QVERIFY(QTest::qWaitFor([] { return CAddressScan::LiveWorkers() == 0; }, 20000));
}

} // namespace

class DlgAutoScanTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // Gives the number of probes and of message boxes expected for each range. A range that is too
    // long, reversed or unreadable is refused silently; one outside the host's network brings up a
    // box.
    void startsTheRangeAsGiven_data()
    {
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("high");
        QTest::addColumn<int>("probes");
        QTest::addColumn<int>("boxes");
        // Three blocks of 256 plus 232 is 1000 addresses, the longest range that starts. The next
        // row has one more and starts nothing.
        QTest::newRow("1000 addresses") << "10.0.0.1"
                                        << "10.0.3.232" << 1000 << 0;
        QTest::newRow("1001 addresses") << "10.0.0.1"
                                        << "10.0.3.233" << 0 << 0;
        QTest::newRow("high below low") << "10.0.0.9"
                                        << "10.0.0.8" << 0 << 0;
        QTest::newRow("one address") << "10.0.2.7"
                                     << "10.0.2.7" << 1 << 0;
        QTest::newRow("not an address") << "10.0.0.1"
                                        << "10.0.0" << 0 << 0;
        QTest::newRow("another network") << "192.0.2.1"
                                         << "192.0.2.5" << 0 << 1;
        QTest::newRow("leaving the network") << "10.0.255.250"
                                             << "10.1.0.3" << 0 << 1;
    }
    void startsTheRangeAsGiven()
    {
        QFETCH(QString, low);
        QFETCH(QString, high);
        QFETCH(int, probes);
        QFETCH(int, boxes);
        RecordingHooks hooks;
        ScriptedProbes scripted;
        {
            // The dialog lives in an inner block and is destroyed before the final count, so
            // probes that were still under way are counted as well.
            CDlgAutoScan dialog(nullptr, scripted.Get(), HostNetworks());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(qobject_cast<QLineEdit*>(FindControl(&dialog, 1000))->text(),
                     QString("10.0.0.1"));
            SetRange(&dialog, low, high);
            QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(&dialog, 1214)),
                              Qt::LeftButton);
            if (probes) {
                // Start being enabled again is the sign that the scan has ended; Stop has to be
                // disabled by then.
                QVERIFY(QTest::qWaitFor([&] { return Enabled(&dialog, 1214); }, 20000));
                QVERIFY(!Enabled(&dialog, 1001));
            } else {
                // A refused range needs no waiting: the buttons are in their idle state as soon as
                // the click returns.
                QVERIFY(Enabled(&dialog, 1214));
                QVERIFY(!Enabled(&dialog, 1001));
            }
            QCOMPARE(int(hooks.Boxes.size()), boxes);
        }
        WaitForWorkers();
        // Exact because all workers have ended: 1000 addresses mean 1000 probes, none left out and
        // none asked twice.
        QCOMPARE(scripted.Calls.load(), probes);
    }

    void answeringHostsBecomeConsecutiveAccounts()
    {
        // The flags expected in the new accounts below, address and MAC on and password off,
        // belong to this way of identifying users.
        g_DataAccount.SetAuthType(AUTH_IP_MAC);
        ScriptedProbes scripted;
        // Four of the twenty addresses answer. One of them has a name; the empty names make the
        // dialog invent one.
        scripted.Answers = {{"10.0.1.3", {"0200aa000003", "OFFICE-3"}},
                            {"10.0.1.7", {"0200aa000007", ""}},
                            {"10.0.1.9", {"0200aa000009", ""}},
                            {"10.0.1.12", {"0200aa00000c", ""}}};
        {
            CDlgAutoScan dialog(nullptr, scripted.Get(), HostNetworks());
            // Two accounts are there already, so the new ones start at index 2. The first invented
            // name can be "User-3", the same as the name given here.
            std::vector<AccountRecord> existing(2);
            existing[0].UserName = "User-3"; // names are not checked against existing ones
            dialog.SetAccounts(existing);
            QSignalSpy changed(&dialog, &CDlgAutoScan::accountChanged);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            SetRange(&dialog, "10.0.1.1", "10.0.1.20");
            dialog.OnStart();
            QVERIFY(QTest::qWaitFor([&] { return !dialog.IsScanning(); }, 20000));
            // One signal for each host that answered, carrying the index of its new account: 2, 3,
            // 4, 5 in that order.
            QCOMPARE(changed.count(), 4);
            for (int i = 0; i < 4; ++i)
                QCOMPARE(changed[i][0].toInt(), 2 + i);
            const auto& accounts = dialog.Accounts();
            QCOMPARE(int(accounts.size()), 6);
            std::set<std::string> names;
            std::set<std::string> macs;
            // Which host gets which index depends on which probe finishes first. Each account is
            // therefore matched with its answer by address, never by position.
            for (int i = 2; i < 6; ++i) {
                const AccountRecord& account = accounts[i];
                names.insert(account.UserName);
                macs.insert(account.MACAddress);
                QCOMPARE(account.IPAddressLow, account.IPAddressHigh);
                QCOMPARE(account.ServiceMask, std::uint32_t(SERVICE_ALL));
                QCOMPARE(account.EnableIPAddress, 1);
                QCOMPARE(account.EnableMACAddress, 1);
                QCOMPARE(account.EnableUserPassword, 0);
                // A lookup with at() throws for an address that is not in the table, so an account
                // for a silent host cannot pass unnoticed.
                const auto answer = scripted.Answers.at(platform::FormatIPv4(account.IPAddressLow));
                QCOMPARE(account.MACAddress.str(), answer.first);
                if (!answer.second.empty())
                    QCOMPARE(account.UserName.str(), answer.second);
                else
                    QCOMPARE(account.UserName.str(), "User-" + std::to_string(i + 1));
            }
            // Four different names and four different MAC addresses show that no host was entered
            // twice.
            QCOMPARE(int(names.size()), 4);
            QCOMPARE(int(macs.size()), 4);
        }
        WaitForWorkers();
    }

    void stopAndCloseDropLateAnswers_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("stop") << false;
        QTest::newRow("close") << true;
    }
    void stopAndCloseDropLateAnswers()
    {
        QFETCH(bool, close);
        ScriptedProbes scripted;
        // Set before the dialog exists, so that no probe can slip through and answer early.
        scripted.Hold = true;
        // The first address of the range does answer once it is released. Without such an answer
        // the test could not tell a dropped one from none at all.
        scripted.Answers = {{"10.0.1.1", {"0200aa000001", "EARLY"}}};
        {
            CDlgAutoScan dialog(nullptr, scripted.Get(), HostNetworks());
            QSignalSpy changed(&dialog, &CDlgAutoScan::accountChanged);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            SetRange(&dialog, "10.0.1.1", "10.0.1.200");
            dialog.OnStart();
            // Waits until a worker is really inside a probe; ending the scan earlier would not
            // test the case.
            QVERIFY(QTest::qWaitFor([&] { return scripted.Calls.load() > 0; }, 5000));
            // The probes are still held: neither Stop nor Close may wait for them.
            if (close)
                dialog.reject();
            else
                QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(&dialog, 1001)),
                                  Qt::LeftButton);
            // Workers still being alive shows that the call above returned without waiting for
            // them.
            QVERIFY(CAddressScan::LiveWorkers() > 0);
            // Stop leaves the dialog open and Close hides it, but both put the buttons back to
            // idle at once.
            QCOMPARE(dialog.isVisible(), !close);
            QVERIFY(Enabled(&dialog, 1214));
            QVERIFY(!Enabled(&dialog, 1001));
            // Released while the dialog still exists, so the late answers have a receiver that
            // must ignore them.
            scripted.Release();
            WaitForWorkers();
            // Runs the event loop for a moment after the last worker has ended, so that an answer
            // still queued for this thread would be delivered and counted.
            QTest::qWait(50);
            QCOMPARE(changed.count(), 0);
            QVERIFY(dialog.Accounts().empty());
        }
        // Far fewer probes than addresses: the held workers took one address each.
        QVERIFY(scripted.Calls.load() <= 32);
    }

    // Run by the integration test, which puts a computer on a link of this host.
    void realNetworkScan()
    {
        const QString peer = qEnvironmentVariable("TARVIXO_SCAN_PEER");
        if (peer.isEmpty())
            QSKIP("needs a peer computer (tests/integration/test_address_scan.py)");
        // Created without arguments, so the scripted probes and the fixed network of the other
        // tests are not used here.
        CDlgAutoScan dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The peer and the broadcast address around it: only the peer answers.
        const QString base = peer.section('.', 0, 2);
        SetRange(&dialog, base + ".1", base + ".20");
        dialog.OnStart();
        QVERIFY(dialog.IsScanning());
        QVERIFY(QTest::qWaitFor([&] { return !dialog.IsScanning(); }, 60000));
        QCOMPARE(int(dialog.Accounts().size()), 1);
        const AccountRecord& account = dialog.Accounts()[0];
        QCOMPARE(QString::fromStdString(platform::FormatIPv4(account.IPAddressLow)), peer);
        // Compared as text, so the variable has to hold the MAC address in the same notation as
        // the account.
        QCOMPARE(QString::fromStdString(account.MACAddress),
                 qEnvironmentVariable("TARVIXO_SCAN_PEER_MAC"));
        QCOMPARE(QString::fromStdString(account.UserName),
                 qEnvironmentVariable("TARVIXO_SCAN_PEER_NAME"));
        WaitForWorkers();
    }
};

QTEST_MAIN(DlgAutoScanTest)
#include "DlgAutoScanTest.moc"

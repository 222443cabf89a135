// The account editor against the account store and its file: every field survives an
// unchanged save, edits land in the right fields, bad names are refused, new accounts get
// their presets and names, groups hand their settings to their members, and the controls
// follow their switches.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include "accounts/AccountFieldText.h"
#include "accounts/LeftTimeFile.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/AccountControlStates.h"
#include "gui/dialogs/AccountDialogsFixture.h"
#include "gui/dialogs/DlgAcc.h"
#include "gui/dialogs/DlgOption.h"
#include "gui/dialogs/DlgWebFilter.h"
#include "platform/NetAddress.h"

namespace {

// Casts the control found by its numeric id. qobject_cast gives null when the widget is of another
// class, so T must match the control behind the id.
template <typename T>
T* Control(QWidget* dialog, int id)
{
    return qobject_cast<T*>(FindControl(dialog, id));
}

bool Checked(QWidget* dialog, int id) { return Control<QCheckBox>(dialog, id)->isChecked(); }

using Edit = std::function<void(QWidget*)>;
using Check = std::function<QString(const AccountRecord&)>;

// An empty string means the check passed. editsReachTheirFields compares the result with
// QString(), so a failing row prints the name of the wrong field instead of a bare false.
QString Expect(bool ok, const char* what) { return ok ? QString() : QString(what); }

} // namespace

// Qt needs these declarations before the types can be test data columns or be read by QFETCH. They
// have to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Check)
Q_DECLARE_METATYPE(AccountSwitches)

class DlgAccTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestHome> m_home;
private slots:
    // Qt Test runs this before every test function and again before every data row, so no row sees
    // accounts, filters or files that an earlier row stored.
    void init()
    {
        m_home = std::make_unique<GuiTestHome>();
        UseAccountTestHost();
    }
    void cleanup()
    {
        // The address source is set through a static function and would outlast the test, so it is
        // emptied here. Dropping the home now also means that the old one is gone before init
        // builds the next.
        CDlgOption::SetHostAddressSource({});
        m_home.reset();
    }

    // Each row lists only the ids that matter to its case. An id in neither list is not checked.
    void controlStates_data()
    {
        QTest::addColumn<AccountSwitches>("switches");
        QTest::addColumn<QList<int>>("enabled");
        QTest::addColumn<QList<int>>("disabled");
        AccountSwitches plain;
        QTest::newRow("enabled account, no switches")
            << plain << QList<int>{1128, 1122, 1124, 1125, 1127, 1137, 1025, 1173, 1201, 1131}
            << QList<int>{1048, 1123, 1171, 1107, 1164, 1113, 1214, 1215, 1174, 1175, 1176};
        AccountSwitches off;
        off.Enable = false;
        // These switches would open 1048, 1164 and 1214 on an enabled account. With them on, the
        // row shows that Enable alone closes everything, even the Enable-independent looking 1128.
        off.Password = off.WebFilter = off.AutoDisable = true;
        QTest::newRow("disabled account")
            << off << QList<int>{} << QList<int>{1128, 1122, 1048, 1137, 1164, 1214, 1107};
        AccountSwitches all;
        // Every switch is on, so a closed settings control in this row can only be due to the
        // membership.
        all.Password = all.IPAddress = all.MACAddress = all.BelongsToGroup = true;
        all.WebFilter = all.TimeSchedule = all.AutoDisable = all.LeftTime = all.BandwidthQuota =
            true;
        QTest::newRow("member: identity open, settings from the group")
            << all << QList<int>{1048, 1123, 1171, 1107}
            << QList<int>{1137, 1138, 1142, 1025, 1164, 1113, 1214, 1174, 1175, 1201};
        // The copy keeps BelongsToGroup set, so this row also shows that AsGroup wins over
        // membership: 1137 and 1164 open again, while 1048 and 1123 close although their switches
        // are on.
        AccountSwitches group = all;
        group.AsGroup = true;
        QTest::newRow("group: settings open, identity closed")
            << group << QList<int>{1137, 1164, 1113, 1214, 1215, 1174, 1175, 1176, 1200}
            << QList<int>{1122, 1048, 1124, 1123, 1125, 1171, 1127, 1107};
    }
    void controlStates()
    {
        QFETCH(AccountSwitches, switches);
        QFETCH(QList<int>, enabled);
        QFETCH(QList<int>, disabled);
        // The states come from a plain function of the switches, so no dialog is built. at()
        // throws for an id the map lacks, so a missing control cannot pass as a disabled one.
        const std::map<int, bool> states = AccountControlStates(switches);
        for (int id : enabled)
            QVERIFY2(states.at(id), qPrintable(QString::number(id)));
        for (int id : disabled)
            QVERIFY2(!states.at(id), qPrintable(QString::number(id)));
    }

    // Two contrasting accounts go through the file, the editor and the file again. The records
    // first loaded from the file, not those built here, are the reference for the later
    // comparisons.
    void unchangedSaveKeepsEveryFieldOfTheFile()
    {
        std::vector<AccountRecord> accounts = {FullAccount("alice"), FullAccount("bob")};
        // Without the switch the file keeps no remaining time, and the editor shows none.
        accounts[1].EnableLeftTime = 0;
        accounts[1].LeftTime = 0;
        accounts[1].Enable = 0;
        // The second account takes the special values: -1 for no bandwidth limit and 0xFFFFFFFF at
        // both ends of the range for no address. They must come back as they are and not as
        // ordinary numbers.
        accounts[1].BandWidth = -1;
        accounts[1].IPAddressLow = accounts[1].IPAddressHigh = 0xFFFFFFFFu;
        accounts[1].OutgoingIP = "192.168.1.10";
        g_DataAccount.SetAccounts(accounts);
        g_DataAccount.SetTimeSchedules(NamedSchedules(2));
        g_DataAccount.SetWebFilters(NamedFilters(2));
        QVERIFY(g_DataAccount.Save());
        QVERIFY(g_DataAccount.Load());
        std::vector<AccountRecord> stored;
        g_DataAccount.GetAccounts(stored);
        QCOMPARE(StoredFieldDifference(stored[0], accounts[0]), QString());

        CDlgAcc editor;
        for (int index = 0; index < 2; ++index) {
            // The editor starts from the loaded records in each round, so the second save is
            // judged without anything the first one did.
            editor.SetLists(stored, NamedSchedules(2), NamedFilters(2), index);
            QVERIFY(editor.OnSave());
            QCOMPARE(StoredFieldDifference(editor.Accounts()[index], stored[index]), QString());
        }
        // Through the file again.
        g_DataAccount.SetAccounts(editor.Accounts());
        // Load after Save replaces the accounts in memory, so the comparison below sees what the
        // file holds.
        QVERIFY(g_DataAccount.Save());
        QVERIFY(g_DataAccount.Load());
        std::vector<AccountRecord> again;
        g_DataAccount.GetAccounts(again);
        for (int index = 0; index < 2; ++index)
            QCOMPARE(StoredFieldDifference(again[index], stored[index]), QString());
    }

    // Each row pairs one edit with a check of the stored record. Several checks also look at a
    // neighbouring field, to catch an edit that lands in the wrong place or disturbs another
    // value.
    void editsReachTheirFields_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<Check>("check");
        // The three helpers capture by value, because the edit runs long after this function has
        // returned. The captured text pointers stay valid since they point to string literals.
        auto text = [](int id, const char* value) {
            return Edit([id, value](QWidget* d) { Control<QLineEdit>(d, id)->setText(value); });
        };
        auto spin = [](int id, int value) {
            return Edit([id, value](QWidget* d) { Control<QSpinBox>(d, id)->setValue(value); });
        };
        auto click = [](int id) { return Edit([id](QWidget* d) { ClickControl(d, id); }); };
        // The box counts in KB and the record in bytes: 10 * 1024 = 10240. The other direction
        // must stay at 20480.
        QTest::newRow("download 10 KB/s") << spin(1138, 10) << Check([](const AccountRecord& a) {
            return Expect(a.BandWidth == 10240 && a.BandWidth2 == 20480, "bandwidths");
        });
        // -1 is stored as it is, not multiplied by 1024. The untouched 1000 is no whole number of
        // KB, so it would change if the save simply converted the box's value back.
        QTest::newRow("upload unlimited") << spin(1142, -1) << Check([](const AccountRecord& a) {
            return Expect(a.BandWidth2 == -1 && a.BandWidth == 1000, "bandwidths");
        });
        QTest::newRow("connections")
            << spin(1137, 12)
            << Check([](const AccountRecord& a) { return Expect(a.MaxConn == 12, "MaxConn"); });
        QTest::newRow("address range")
            << text(1123, "10.0.0.1-10.0.0.20") << Check([](const AccountRecord& a) {
                   return Expect(AccountAddressText(a) == "10.0.0.1-10.0.0.20", "range");
               });
        // An empty field stores 0xFFFFFFFF at both ends, not 0, which would read as the address
        // 0.0.0.0.
        QTest::newRow("no address") << text(1123, "") << Check([](const AccountRecord& a) {
            return Expect(a.IPAddressLow == 0xFFFFFFFFu && a.IPAddressHigh == 0xFFFFFFFFu, "none");
        });
        // Two parts are read as hours and minutes, and the record holds milliseconds: 90 minutes *
        // 60 * 1000 = 5400000.
        QTest::newRow("remaining time in hours and minutes")
            << text(1174, "1:30") << Check([](const AccountRecord& a) {
                   return Expect(a.LeftTime == 5400000, "LeftTime");
               });
        // Empty text counts as a quota of 0, and the period next to it keeps its 7.
        QTest::newRow("empty quota") << text(1175, "") << Check([](const AccountRecord& a) {
            return Expect(a.BandwidthQuota == 0 && a.BandwidthQuotaPeriod == 7, "quota");
        });
        // One click toggles the box, so this row relies on the test account starting with WWW, FTP
        // and SOCKS. Only the WWW bit may go.
        QTest::newRow("WWW off") << click(1025) << Check([](const AccountRecord& a) {
            return Expect(a.ServiceMask == (SERVICE_FTP | SERVICE_SOCKS), "mask");
        });
        QTest::newRow("dial-up on") << click(1035) << Check([](const AccountRecord& a) {
            return Expect(a.ServiceMask ==
                              (SERVICE_WWW | SERVICE_FTP | SERVICE_SOCKS | SERVICE_DIAL),
                          "mask");
        });
        // Turning the filter off stores -1 as its index, since 0 is the first filter in the list.
        // The schedule index beside it stays at 1.
        QTest::newRow("web filter off") << click(1173) << Check([](const AccountRecord& a) {
            return Expect(a.WebFilter == -1 && a.TimeSchedule == 1, "filter");
        });
        QTest::newRow("other schedule") << Edit([](QWidget* d) {
            Control<QComboBox>(d, 1113)->setCurrentIndex(0);
        }) << Check([](const AccountRecord& a) { return Expect(a.TimeSchedule == 0, "schedule"); });
        QTest::newRow("disable time") << Edit([](QWidget* d) {
            Control<QDateEdit>(d, 1214)->setDate(QDate(2028, 1, 2));
            Control<QTimeEdit>(d, 1215)->setTime(QTime(3, 4, 5));
        }) << Check([](const AccountRecord& a) {
            return Expect(a.DisableDateTime.str() == "2028-01-02 03:04:05", "date");
        });
        QTest::newRow("outgoing address")
            << Edit([](QWidget* d) { Control<QComboBox>(d, 1110)->setCurrentIndex(1); })
            << Check([](const AccountRecord& a) {
                   return Expect(a.OutgoingIP.str() == "192.168.1.10", "outgoing");
               });
        QTest::newRow("name trimmed")
            << text(1047, "  carol  ") << Check([](const AccountRecord& a) {
                   return Expect(a.UserName.str() == "carol", "name");
               });
        // Only the switch goes off. The password text stays in the record and is not wiped.
        QTest::newRow("password off") << click(1122) << Check([](const AccountRecord& a) {
            return Expect(!a.EnableUserPassword && a.Password.str() == "pw-1", "password");
        });
    }
    void editsReachTheirFields()
    {
        QFETCH(Edit, edit);
        QFETCH(Check, check);
        CDlgAcc editor;
        editor.SetLists({FullAccount("alice")}, NamedSchedules(2), NamedFilters(2), 0);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        edit(&editor);
        // The spy starts after the edit, so the single signal counted below comes from accept()
        // and not from changing the controls.
        QSignalSpy changed(&editor, &CDlgAcc::accountChanged);
        editor.accept();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(check(editor.Accounts()[0]), QString());
    }

    void remainingTimeComesFromTheFile()
    {
        // The entry is written in capitals for an account named alice, so the lookup has to ignore
        // case. Two days and one hour in milliseconds show as 2:01:00, that is days, hours and
        // minutes.
        WriteLeftTimeEntry(g_DataAccount.LeftTimeFilePath(), "ALICE", 2 * 86400000ull + 3600000);
        CDlgAcc editor;
        editor.SetLists({FullAccount("alice"), FullAccount("bob")}, {}, {}, 0);
        QCOMPARE(Control<QLineEdit>(&editor, 1174)->text(), QString("2:01:00"));
        // bob has no entry in the file, so the editor shows zero, and the save below stores 0.
        editor.SetLists({FullAccount("alice"), FullAccount("bob")}, {}, {}, 1);
        QCOMPARE(Control<QLineEdit>(&editor, 1174)->text(), QString("0:00:00"));
        QVERIFY(editor.OnSave());
        QCOMPARE(editor.Accounts()[1].LeftTime, std::uint64_t(0));
    }

    void badNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("257 characters") << QString(257, 'n');
        QTest::newRow("blanks only") << QString("   ");
        QTest::newRow("empty") << QString();
    }
    // Both ways of storing are tried with the bad name: accept() and OnNew(), which saves the
    // current account before it starts another. Each must show one message box, hence two in all,
    // and leave the list as it was.
    void badNamesAreRefused()
    {
        QFETCH(QString, name);
        RecordingHooks hooks;
        CDlgAcc editor;
        // Index 1 is one past the only account, which puts the editor on a new account that is not
        // in the list yet.
        editor.SetLists({FullAccount("alice")}, {}, {}, 1);
        Control<QLineEdit>(&editor, 1047)->setText(name);
        QSignalSpy changed(&editor, &CDlgAcc::accountChanged);
        editor.accept();
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        editor.OnNew();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(int(editor.Accounts().size()), 1);
        QCOMPARE(int(hooks.Boxes.size()), 2);
        QCOMPARE(hooks.Boxes[0].Text,
                 QString("User already exists or User/IP/MAC length is illegal!"));
    }

    // The digits stand for the IP, MAC and password boxes in that order, so "101" means address
    // and password ticked, MAC clear.
    void newAccountPresets_data()
    {
        QTest::addColumn<int>("authType");
        QTest::addColumn<QString>("ipMacPassword");
        QTest::newRow("IP") << int(AUTH_IP) << "100";
        QTest::newRow("MAC") << int(AUTH_MAC) << "010";
        QTest::newRow("password") << int(AUTH_USER_PASSWORD) << "001";
        QTest::newRow("password and IP") << int(AUTH_USER_PASSWORD_IP) << "101";
        QTest::newRow("password and MAC") << int(AUTH_USER_PASSWORD_MAC) << "011";
        QTest::newRow("IP and MAC") << int(AUTH_IP_MAC) << "110";
    }
    void newAccountPresets()
    {
        QFETCH(int, authType);
        QFETCH(QString, ipMacPassword);
        g_DataAccount.SetAuthType(authType);
        // Both names are taken, one of them in lower case. Two accounts would suggest number 3,
        // but 003 and 004 are in use, so the new account is offered User-005.
        std::vector<AccountRecord> accounts(2);
        accounts[0].UserName = "user-003";
        accounts[1].UserName = "User-004";
        CDlgAcc editor;
        editor.SetLists(accounts, {}, {}, 2);
        QString boxes;
        for (int id : {1124, 1125, 1122})
            boxes += Checked(&editor, id) ? '1' : '0';
        QCOMPARE(boxes, ipMacPassword);
        QCOMPARE(Control<QLineEdit>(&editor, 1047)->text(), QString("User-005"));
        QCOMPARE(Control<QComboBox>(&editor, 1110)->currentText(), QString("0.0.0.0"));
        // Saving at the index past the end appends the record, which is why it is read back at
        // index 2. The fields checked after this show the defaults: all services, and -1 for no
        // limit or no filter.
        QVERIFY(editor.OnSave());
        const AccountRecord& added = editor.Accounts()[2];
        QCOMPARE(added.ServiceMask, std::uint32_t(SERVICE_ALL));
        QCOMPARE(added.MaxConn, -1);
        QCOMPARE(added.BandWidth, -1);
        QCOMPARE(added.WebFilter, -1);
    }

    // OnNew stores the current account, then moves to an unsaved one that takes over some of its
    // fields. Outgoing address, quota and disable date carry over; name, password and web filter
    // do not, and the new account is enabled even after a disabled one.
    void newKeepsTheCarriedFieldsAndEnables()
    {
        AccountRecord disabled = FullAccount("alice");
        disabled.Enable = 0;
        disabled.OutgoingIP = "192.168.1.10";
        CDlgAcc editor;
        editor.SetLists({disabled}, NamedSchedules(2), NamedFilters(2), 0);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // Checked first so that the same control being open after OnNew proves the states were
        // worked out again.
        QVERIFY(!FindControl(&editor, 1137)->isEnabled());
        QSignalSpy changed(&editor, &CDlgAcc::accountChanged);
        editor.OnNew();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(editor.Index(), 1);
        QVERIFY(Checked(&editor, 1126));
        QVERIFY(FindControl(&editor, 1137)->isEnabled());
        QVERIFY(!Checked(&editor, 1173));
        QCOMPARE(Control<QLineEdit>(&editor, 1047)->text(), QString("User-002"));
        QCOMPARE(Control<QLineEdit>(&editor, 1048)->text(), QString());
        QCOMPARE(Control<QComboBox>(&editor, 1110)->currentText(), QString("192.168.1.10"));
        QCOMPARE(Control<QLineEdit>(&editor, 1175)->text(), QString("300"));
        QVERIFY(Checked(&editor, 1131));
        QCOMPARE(Control<QDateEdit>(&editor, 1214)->date(), QDate(2027, 3, 4));
        // Cancel now keeps what was stored before.
        editor.reject();
        // The new account was never saved, so it is not in the list. The first one stays, because
        // OnNew had already stored it.
        QCOMPARE(int(editor.Accounts().size()), 1);
    }

    void groupSaveGivesMembersItsSettings()
    {
        AccountRecord group = FullAccount("staff");
        group.IsGroup = 1;
        // The group has its identity switches off while the members have theirs on. A save that
        // copied whole records would clear them, which the EnableIPAddress check below would
        // catch.
        group.EnableIPAddress = group.EnableMACAddress = group.EnableUserPassword = 0;
        std::vector<AccountRecord> accounts = {group};
        for (const char* name : {"m1", "other", "m2", "m3"}) {
            AccountRecord member = FullAccount(name);
            member.MaxConn = 1;
            member.BelongsGroup = 1;
            // STAFF against staff shows that the group name is matched without regard to case. The
            // account in sales must stay untouched.
            member.BelongsGroupName = std::string(name) == "other" ? "sales" : "STAFF";
            accounts.push_back(member);
        }
        CDlgAcc editor;
        editor.SetLists(accounts, NamedSchedules(2), NamedFilters(2), 0);
        // A member shows its group's limits.
        editor.SetLists(accounts, NamedSchedules(2), NamedFilters(2), 1);
        // The member's own record holds 1, but the box shows the group's 7.
        QCOMPARE(Control<QSpinBox>(&editor, 1137)->value(), 7);
        editor.SetLists(accounts, NamedSchedules(2), NamedFilters(2), 0);
        Control<QSpinBox>(&editor, 1137)->setValue(3);
        QSignalSpy changed(&editor, &CDlgAcc::accountChanged);
        QVERIFY(editor.OnSave());
        QList<int> order;
        for (const QList<QVariant>& signal : changed)
            order.append(signal[0].toInt());
        // Each signal carries an account index. The members are reported first, in list order, and
        // the group itself last; index 2 belongs to sales and is missing.
        QCOMPARE(order, (QList<int>{1, 3, 4, 0}));
        for (int member : {1, 3, 4}) {
            const AccountRecord& m = editor.Accounts()[member];
            QCOMPARE(m.MaxConn, 3);
            QCOMPARE(m.Password.str(), std::string("pw-1"));
            QCOMPARE(AccountAddressText(m), std::string("10.0.0.5-10.0.0.9"));
            QCOMPARE(m.EnableIPAddress, 1);
        }
        QCOMPARE(editor.Accounts()[2].MaxConn, 1);
    }

    // Filters are referred to by position, so deleting one shifts those after it. With F0 gone, an
    // account on 2 moves to 1, and an account on 0 has no filter left and gets -1.
    void filterEditorRenumbersTheEditorsAccounts()
    {
        AccountRecord other = FullAccount("other");
        other.WebFilter = 2;
        AccountRecord gone = FullAccount("gone");
        gone.WebFilter = 0;
        CDlgAcc editor;
        editor.SetLists({FullAccount("alice"), other, gone}, {}, NamedFilters(3), 0);
        // alice uses F1; F0 is deleted in the filter editor.
        OnNextModal<CDlgWebFilter>([](CDlgWebFilter* filters) {
            // This runs inside the modal filter dialog, so it is set up before the call that opens
            // it. The filter has to be selected before OnDelete, which acts on the selection.
            qobject_cast<QComboBox*>(FindControl(filters, 1164))->setCurrentIndex(0);
            filters->OnSelChange(0);
            filters->OnDelete();
            filters->accept();
        });
        editor.OnEditWebFilters();
        QVERIFY(editor.OnSave());
        QCOMPARE(editor.Filters().size(), std::size_t(2));
        QCOMPARE(editor.Accounts()[1].WebFilter, 1);
        QCOMPARE(editor.Accounts()[2].WebFilter, -1);
        QCOMPARE(Control<QComboBox>(&editor, 1164)->count(), 2);
    }

    void asGroupClearsMembershipAndOpensTheSettings()
    {
        AccountRecord group = FullAccount("staff");
        group.IsGroup = 1;
        AccountRecord member = FullAccount("m1");
        member.BelongsGroup = 1;
        member.BelongsGroupName = "staff";
        CDlgAcc editor;
        editor.SetLists({group, member}, {}, {}, 1);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY(!FindControl(&editor, 1137)->isEnabled());
        // Ticking 1128 turns the member into a group. That must clear its membership in 1127, open
        // the limits a member cannot edit, and close the password field, since a group has no
        // identity of its own.
        ClickControl(&editor, 1128);
        QVERIFY(!Checked(&editor, 1127));
        QVERIFY(FindControl(&editor, 1137)->isEnabled());
        QVERIFY(!FindControl(&editor, 1048)->isEnabled());
    }
};

QTEST_MAIN(DlgAccTest)
#include "DlgAccTest.moc"

// The account manager over the GUI's account store: rows and widths, the permit category,
// sorting, deleting sorted rows, OK writing the file in the shown order and telling the engine,
// the schedule and filter editors renumbering the accounts, export, import, the MAC list, the
// system-account switch, and the editor's records reaching the list. The last test drives the
// manager against a running engine (tests/integration/test_account_manager.py).
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/AccountFieldText.h"
#include "core/ConnectionPool.h"
#include "core/ProgramHelpers.h"
#include "core/ServiceControlClient.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/EngineLink.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/AccountDialogsFixture.h"
#include "gui/dialogs/DlgAcc.h"
#include "gui/dialogs/DlgAccMgr.h"
#include "gui/dialogs/DlgDomain.h"
#include "gui/dialogs/DlgMessage.h"
#include "gui/dialogs/DlgOption.h"
#include "gui/dialogs/DlgTimeSchedule.h"
#include "platform/IniFile.h"
#include "platform/NetAddress.h"

namespace {

AccountRecord Named(const char* name, const char* ip, int maxConn)
{
    AccountRecord account;
    account.UserName = name;
    account.IPAddressLow = account.IPAddressHigh = platform::ParseDottedIPv4(ip);
    account.EnableIPAddress = 1;
    account.MaxConn = maxConn;
    return account;
}

// The texts come in the order shown, so comparing them checks the sorting too.
QStringList Column(const QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts.append(list->topLevelItem(i)->text(column));
    return texts;
}

// Every row's item data names the account whose name the row shows.
bool RowsMatchAccounts(const CDlgAccMgr& manager)
{
    // The row number and the account index may differ after a sort, so the link between them is
    // the index kept in the item data. The sizes are compared first, and the index is checked
    // against the bounds before it is used.
    const QTreeWidget* list = manager.List();
    if (list->topLevelItemCount() != static_cast<int>(manager.Accounts().size()))
        return false;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        // Missing data would read as 0 and pass the bounds check; the name comparison then has to
        // catch it, so tests use distinct names.
        const int index = list->topLevelItem(i)->data(0, Qt::UserRole).toInt();
        if (index < 0 || index >= static_cast<int>(manager.Accounts().size()) ||
            manager.Accounts()[index].UserName.str() !=
                list->topLevelItem(i)->text(0).toStdString())
            return false;
    }
    return true;
}

// Loads a store of its own from the file, so the result shows what was saved and not what
// g_DataAccount holds in memory.
std::vector<std::string> StoredNames()
{
    CDataAccount store;
    store.Load();
    std::vector<AccountRecord> accounts;
    store.GetAccounts(accounts);
    std::vector<std::string> names;
    for (const AccountRecord& account : accounts)
        names.push_back(account.UserName.str());
    return names;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the \r\n line ends that the tests compare. A file that cannot be opened
    // gives an empty string.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void SelectNames(QTreeWidget* list, const QStringList& names)
{
    // Drops the earlier selection, so exactly the named rows end up selected; a name not in the
    // list is ignored.
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (names.contains(list->topLevelItem(i)->text(0)))
            list->topLevelItem(i)->setSelected(true);
}

// Sets memory and file alike. Tests that later read the file, copy it or check that it stayed the
// same start with this; the others only fill the store.
void SaveStore(const std::vector<AccountRecord>& accounts)
{
    g_DataAccount.SetAccounts(accounts);
    g_DataAccount.Save();
}

// The domain dialog with a fixed list of this host's users and groups.
class FixedDomainManager : public CDlgAccMgr {
protected:
    std::unique_ptr<CDlgDomain> MakeDomainDialog() override
    {
        // The lookup ignores the domain it is asked for and succeeds with these fixed names, so
        // the test does not depend on the accounts of the machine it runs on.
        return std::make_unique<CDlgDomain>(nullptr,
                                            [](const std::string&, std::vector<std::string>& users,
                                               std::vector<std::string>& groups) {
                                                users = {"alice", "bob", "carol"};
                                                groups = {"staff", "sales"};
                                                return true;
                                            });
    }
};

} // namespace

// Holds its own GuiTestHome because one test has to run without it, in the folder of an engine
// that is already running. The other tests each get a new folder and an emptied store from init.
class DlgAccMgrTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestHome> m_home;
private slots:
    void init()
    {
        // The engine's step works in the engine's folder (TARVIXO_HOME as given).
        if (!qEnvironmentVariableIsEmpty("TARVIXO_ACCOUNT_STEP"))
            return;
        // With TARVIXO_ACCOUNT_STEP set this line is not reached and m_home stays null, so the
        // step has to be run by its test name; the other tests need the folder.
        m_home = std::make_unique<GuiTestHome>();
        UseAccountTestHost();
    }
    void cleanup()
    {
        // Runs after each test, passed or failed, and also after the engine step, where resetting
        // the null pointer does nothing.
        CDlgOption::SetHostAddressSource({});
        m_home.reset();
    }

    void rowsAndColumnWidths_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("widths");
        // A null string, unlike an empty one, makes the test write no file at all, so this row
        // gives the built-in widths.
        QTest::newRow("missing key") << QString() << "100,190,100,90,130,60,60,110,140,100,110,100";
        // Zero, an empty entry and the nine entries missing at the end all become 100; only the 50
        // in third place is kept.
        QTest::newRow("zero, empty and short") << "0,,50"
                                               << "100,100,50,100,100,100,100,100,100,100,100,100";
        QTest::newRow("all given") << "31,32,33,34,35,36,37,38,39,40,41,42"
                                   << "31,32,33,34,35,36,37,38,39,40,41,42";
    }
    void rowsAndColumnWidths()
    {
        QFETCH(QString, stored);
        QFETCH(QString, widths);
        if (!stored.isNull())
            m_home->Write("Tarvixo.ini", "[ListWidth]\nAccount=" + stored.toStdString() + "\n");
        // Its address must show as empty text, not as 255.255.255.255.
        AccountRecord none = Named("nobody", "255.255.255.255", -1);
        g_DataAccount.SetAccounts({Named("alice", "10.0.0.5", 3), none});
        CDlgAccMgr manager;
        QTreeWidget* list = manager.List();
        QStringList shown;
        for (int column = 0; column < ACCOUNT_COLUMN_COUNT; ++column)
            shown.append(QString::number(list->columnWidth(column)));
        QCOMPARE(shown.join(','), widths);
        QCOMPARE(list->headerItem()->text(11), QString("Auth Mode"));
        QCOMPARE(Column(list, 1), (QStringList{"10.0.0.5", ""}));
        // Control 1068 shows the number of accounts.
        QCOMPARE(FindControl(&manager, 1068)->property("text").toString(), QString("2"));
    }

    void permitAllClosesTheAccountCommands()
    {
        RecordingHooks hooks;
        g_DataAccount.SetAuthModel(PERMIT_ALL);
        g_DataAccount.SetAccounts({Named("alice", "10.0.0.5", 3)});
        CDlgAccMgr manager;
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&manager));
        // The commands that work on accounts are closed while everybody is permitted; those in the
        // second loop stay open.
        for (int id : {1107, 1162, 1163, 203, 1113, 1164, 1144, 1042, 1168})
            QVERIFY2(!FindControl(&manager, id)->isEnabled(), qPrintable(QString::number(id)));
        for (int id : {1112, 1114, 1111, 1})
            QVERIFY2(FindControl(&manager, id)->isEnabled(), qPrintable(QString::number(id)));
        // Called directly, past the disabled button, so this checks that the method itself refuses
        // as well.
        manager.OnNew(); // nothing opens
        QVERIFY(!manager.Editor().isVisible());
        // Permit Only opens them again.
        auto* category = qobject_cast<QComboBox*>(FindControl(&manager, 1165));
        // The constant serves as the position in the combo box, so the entries have to stay in the
        // order of the constants' values.
        category->setCurrentIndex(PERMIT_ONLY);
        manager.OnPermitCategoryChanged();
        QVERIFY(FindControl(&manager, 1042)->isEnabled());
        QCOMPARE(qobject_cast<QComboBox*>(FindControl(&manager, 1107))->count(), 6);
        manager.reject();
        // Switching the category back and forth and then closing must not reach the engine.
        QVERIFY(hooks.Engine->Calls.isEmpty());
    }

    void sortDirectionTurnsOnEveryClick()
    {
        g_DataAccount.SetAccounts({Named("bob", "10.0.0.20", 2), Named("alice", "10.0.0.3", 10),
                                   Named("carol", "10.0.0.100", 1)});
        CDlgAccMgr manager;
        QTreeWidget* list = manager.List();
        manager.OnColumnClick(ACCOUNT_COLUMN_IP);
        const QStringList first = Column(list, 0);
        manager.OnColumnClick(ACCOUNT_COLUMN_CONNECTIONS);
        const QStringList second = Column(list, 0);
        // One click goes up and the next down, whichever the column: addresses and counts
        // compare as numbers, not as text.
        const QStringList byAddressUp{"alice", "bob", "carol"};
        const QStringList byCountUp{"carol", "bob", "alice"};
        // The direction of the first click is left open, but the second has to be its opposite.
        // Rising addresses give alice, bob, carol; falling counts then give alice, bob, carol
        // again, from 10 over 2 to 1. Two clicks in the same direction match neither half.
        QVERIFY(
            (first == byAddressUp && second == QStringList(byCountUp.rbegin(), byCountUp.rend())) ||
            (first == QStringList(byAddressUp.rbegin(), byAddressUp.rend()) &&
             second == byCountUp));
        // Sorting moves the rows, and the index in each one has to follow.
        QVERIFY(RowsMatchAccounts(manager));
    }

    void deletingSortedRowsRemovesExactlyThoseAndOkKeepsTheShownOrder()
    {
        RecordingHooks hooks;
        hooks.BoxAnswer = BOX_ANSWER_YES;
        SaveStore({Named("a1", "10.0.0.1", 1), Named("b2", "10.0.0.2", 2),
                   Named("c3", "10.0.0.3", 3), Named("d4", "10.0.0.4", 4),
                   Named("e5", "10.0.0.5", 5)});
        CDlgAccMgr manager;
        QTreeWidget* list = manager.List();
        // Clicks until the names run downwards, since the direction of the first click is not
        // fixed. The shown order is then the reverse of the stored one.
        while (Column(list, 0).first() != "e5")
            manager.OnColumnClick(ACCOUNT_COLUMN_NAME);
        // Rows 0, 2 and 4 of e5, d4, c3, b2, a1. Each removal shifts what lies behind it, so a
        // delete that used stale positions would hit d4 or b2.
        SelectNames(list, {"e5", "c3", "a1"});
        manager.OnDelete();
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QCOMPARE(hooks.Boxes[0].Text, QString("Are you sure to delete this account?"));
        QCOMPARE(Column(list, 0), (QStringList{"d4", "b2"}));
        QVERIFY(RowsMatchAccounts(manager));
        QCOMPARE(FindControl(&manager, 1068)->property("text").toString(), QString("2"));

        manager.accept();
        QCOMPARE(manager.result(), int(QDialog::Accepted));
        // The file was written as b2 before d4, so this order can only come from the sorted list.
        QCOMPARE(StoredNames(), (std::vector<std::string>{"d4", "b2"}));
        // The order counts here: the account message goes out before the one about the settings.
        QCOMPARE(hooks.Engine->Calls, (QStringList{"AccountsChanged", "ReloadSettings"}));
        // Nothing in this test wrote the key, so finding it filled shows that OK stores the column
        // widths.
        QVERIFY(!platform::IniFile::GetProfileString(m_home->Path("Tarvixo.ini"), "ListWidth",
                                                     "Account", "")
                     .empty());
    }

    void deleteAnsweredNoKeepsEverything()
    {
        RecordingHooks hooks;
        // One box for the first delete, answered with No; the count at the end is still one
        // because a delete without a selection asks nothing.
        hooks.BoxAnswer = BOX_ANSWER_NO;
        g_DataAccount.SetAccounts({Named("a1", "10.0.0.1", 1), Named("b2", "10.0.0.2", 2)});
        CDlgAccMgr manager;
        SelectNames(manager.List(), {"a1"});
        manager.OnDelete();
        QCOMPARE(int(manager.Accounts().size()), 2);
        manager.List()->clearSelection();
        manager.OnDelete(); // nothing selected: not even asked
        QCOMPARE(int(hooks.Boxes.size()), 1);
    }

    void deletedScheduleRenumbersTheAccounts()
    {
        RecordingHooks hooks;
        std::vector<AccountRecord> accounts = {Named("a", "10.0.0.1", 1), Named("b", "10.0.0.2", 1),
                                               Named("c", "10.0.0.3", 1)};
        // One account on each schedule: before the deleted one, on it, and after it.
        accounts[0].TimeSchedule = 0;
        accounts[1].TimeSchedule = 1;
        accounts[2].TimeSchedule = 2;
        g_DataAccount.SetAccounts(accounts);
        g_DataAccount.SetTimeSchedules(NamedSchedules(3));
        CDlgAccMgr manager;
        // Queued before OnTimeSchedule, which returns once the editor has been accepted.
        OnNextModal<CDlgTimeSchedule>([](CDlgTimeSchedule* editor) {
            auto* names = qobject_cast<QComboBox*>(FindControl(editor, 1176));
            names->setCurrentIndex(1);
            editor->OnSelChange(1);
            editor->OnDelete();
            editor->accept();
        });
        manager.OnTimeSchedule();
        // Schedule 1 is removed: 0 stays, 1 becomes -1 for no schedule, and 2 moves down to 1. The
        // last account still shows S2, since its schedule now stands at position 1. Without the
        // renumbering it would point past the end of the list.
        QCOMPARE(manager.Accounts()[0].TimeSchedule, 0);
        QCOMPARE(manager.Accounts()[1].TimeSchedule, -1);
        QCOMPARE(manager.Accounts()[2].TimeSchedule, 1);
        QCOMPARE(Column(manager.List(), 10), (QStringList{"S0", "", "S2"}));
    }

    void editorRecordsReachTheListAndCloseSavesNothing()
    {
        RecordingHooks hooks;
        // Written to the file as well, because the end of the test compares what is stored there
        // after closing.
        SaveStore({Named("alice", "10.0.0.5", 3)});
        CDlgAccMgr manager;
        // The type chosen here applies to accounts made from now on; alice keeps IP in the last
        // column.
        qobject_cast<QComboBox*>(FindControl(&manager, 1107))->setCurrentIndex(AUTH_USER_PASSWORD);
        OnNextModal<CDlgAcc>([](CDlgAcc* editor) {
            qobject_cast<QLineEdit*>(FindControl(editor, 1047))->setText("bob");
            qobject_cast<QLineEdit*>(FindControl(editor, 1048))->setText("pw");
            // One visit to the editor yields two accounts: this stores bob and goes on, and accept
            // stores carol.
            editor->OnNew(); // bob stored, the editor on a new record
            qobject_cast<QLineEdit*>(FindControl(editor, 1047))->setText("carol");
            editor->accept();
        });
        manager.OnNew();
        QCOMPARE(Column(manager.List(), 0), (QStringList{"alice", "bob", "carol"}));
        QCOMPARE(Column(manager.List(), 11), (QStringList{"IP", "UserPass", "UserPass"}));
        QVERIFY(RowsMatchAccounts(manager));

        // Edit the focused row.
        manager.List()->setCurrentItem(manager.List()->topLevelItem(0));
        // The editor works on the current row, set to the first one just above, and must replace
        // alice in place instead of adding a row.
        OnNextModal<CDlgAcc>([](CDlgAcc* editor) {
            qobject_cast<QLineEdit*>(FindControl(editor, 1047))->setText("alicia");
            editor->accept();
        });
        manager.OnEdit();
        QCOMPARE(Column(manager.List(), 0), (QStringList{"alicia", "bob", "carol"}));

        manager.reject();
        // Bob, carol and the new name alicia lived only in the manager, so the file still holds
        // the one account saved at the start.
        QCOMPARE(StoredNames(), std::vector<std::string>{"alice"});
        QVERIFY(hooks.Engine->Calls.isEmpty());
        // The chosen auth type stays in the store for the next new account.
        QCOMPARE(g_DataAccount.GetAuthType(), int(AUTH_USER_PASSWORD));
    }

    // Uses real mouse events, so the window has to be shown and exposed for the positions to be
    // valid.
    void doubleClicksOpenTheEditorOrTheMessage()
    {
        RecordingHooks hooks;
        g_DataAccount.SetAccounts({Named("alice", "10.0.0.5", 3), Named("bob", "10.0.0.6", 1)});
        CDlgAccMgr manager;
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&manager));
        QWidget* viewport = manager.List()->viewport();
        const QPoint secondRow(
            20, manager.List()->visualItemRect(manager.List()->topLevelItem(1)).center().y());
        // Close to the bottom edge, below both rows, so a double click there hits no item.
        const QPoint empty(viewport->width() / 2, viewport->height() - 5);

        // Stands for an editor that has not opened yet; the waits below end when it changes.
        int editedIndex = -2;
        // Notes the index and closes the editor without storing, so both accounts stay as they are
        // for the next click. It writes to a local by reference, which is valid because the test
        // waits for the result.
        auto recordIndex = [&](CDlgAcc* editor) {
            editedIndex = editor->Index();
            editor->reject();
        };
        OnNextModal<CDlgAcc>(recordIndex);
        // The plain click makes the second row current before the double click arrives.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, secondRow);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, secondRow);
        QVERIFY(QTest::qWaitFor([&] { return editedIndex != -2; }));
        QCOMPARE(editedIndex, 1);

        editedIndex = -2;
        OnNextModal<CDlgAcc>(recordIndex);
        manager.List()->clearSelection();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, empty);
        QVERIFY(QTest::qWaitFor([&] { return editedIndex != -2; }));
        // With two accounts at 0 and 1, index 2 is one past the end, which the editor takes as a
        // new record.
        QCOMPARE(editedIndex, 2); // a new account

        QString receiver;
        // With Ctrl held the same double click opens the message dialog instead of the editor.
        OnNextModal<CDlgMessage>([&](CDlgMessage* message) {
            receiver = message->ClientAddress();
            message->reject();
        });
        QTest::mouseClick(viewport, Qt::LeftButton, {}, secondRow);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::ControlModifier, secondRow);
        QVERIFY(QTest::qWaitFor([&] { return !receiver.isEmpty(); }));
        // The message is addressed by the account name, not by its IP address.
        QCOMPARE(receiver, QString("bob"));
    }

    void exportWritesCsvOrCopiesTheFile()
    {
        RecordingHooks hooks;
        // The quotes and the comma need escaping in CSV, and the umlaut shows that the text is
        // written as UTF-8.
        AccountRecord odd = Named("Jürgen \"JJ\", Sales", "10.0.0.7", 2);
        odd.MACAddress = "0200aa000007";
        SaveStore({odd});
        CDlgAccMgr manager;
        // The chosen filter decides the format, not the name given: the name has no extension
        // here, and the file is read back as out.csv.
        hooks.ChosenFilter = "CSV Files (*.csv)";
        hooks.SaveAnswer = QString::fromStdString(m_home->Path("out"));
        manager.OnExport();
        QCOMPARE(hooks.SaveProposals, QStringList{"AccInfo.ini"});
        QVERIFY(hooks.FileDialogFilters[0].startsWith("Account File(*.ini);;CSV Files (*.csv)"));
        const std::string csv = ReadFile(m_home->Path("out.csv"));
        // The heading is written bare while each value is in quotes, with inner quotes doubled, so
        // \"JJ\" becomes \"\"JJ\"\". The time column is taken from the record because its default
        // value is not spelled out in this test.
        QCOMPARE(csv, std::string("User Name,IP Address,MAC Address,Connections,Bandwidth,Enable,"
                                  "Group,Belongs Group,Time,Web Filter,Time Schedule,Auth Mode\r\n"
                                  "\"Jürgen \"\"JJ\"\", Sales\",\"10.0.0.7\",\"0200aa000007\","
                                  "\"2\",\"-1/-1\",\"1\",\"0\",\"\",\"") +
                          odd.DisableDateTime.str() + "\",\"\",\"\",\"IP\"\r\n");

        hooks.ChosenFilter = "Account File(*.ini)";
        hooks.SaveAnswer = QString::fromStdString(m_home->Path("copy.ini"));
        manager.OnExport();
        // The account file is copied byte by byte, which is why the account had to be saved and
        // not just set.
        QCOMPARE(ReadFile(m_home->Path("copy.ini")), ReadFile(m_home->Path("AccInfo.ini")));
        QVERIFY(hooks.Boxes.empty());

        // A copy onto itself leaves the file whole.
        const std::string before = ReadFile(m_home->Path("AccInfo.ini"));
        // Source and target are the same file here; opening the target for writing first would
        // empty the source before it is read.
        hooks.SaveAnswer = QString::fromStdString(m_home->Path("AccInfo.ini"));
        manager.OnExport();
        QCOMPARE(ReadFile(m_home->Path("AccInfo.ini")), before);

        // A folder that does not exist is reported.
        hooks.ChosenFilter = "CSV Files (*.csv)";
        hooks.SaveAnswer = QString::fromStdString(m_home->Path("missing/out.csv"));
        manager.OnExport();
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QVERIFY(hooks.Boxes[0].Text.startsWith("Open file failed!"));
    }

    void importReplacesTheListsAndOnlyOkTellsTheEngine()
    {
        RecordingHooks hooks;
        SaveStore({Named("alice", "10.0.0.5", 3)});
        // The file to import, written by another store.
        {
            // A separate store with its own folder, so writing the file to import leaves
            // g_DataAccount and this home's AccInfo.ini alone.
            CDataAccount other;
            other.SetFolders(m_home->Path("other"), m_home->Path("other"));
            std::filesystem::create_directories(m_home->Path("other"));
            other.SetAccounts({Named("x1", "10.1.0.1", 1), Named("x2", "10.1.0.2", 1)});
            // Differs from the PERMIT_ONLY set in init, so the import can be seen to bring the
            // category along with the accounts.
            other.SetAuthModel(PERMIT_ALL);
            QVERIFY(other.Save());
        }
        // Has a user but no [System] section with a count, and has to be refused as a whole.
        m_home->Write("broken.ini", "[User0]\nUserName=zz\n");

        CDlgAccMgr manager;
        // The bad file comes first, while the list still holds alice, to show that a failed import
        // changes neither the list nor the stored file.
        hooks.ChosenFile = QString::fromStdString(m_home->Path("broken.ini"));
        manager.OnImport();
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QVERIFY(hooks.Boxes[0].Text.startsWith("Open file failed!"));
        QCOMPARE(Column(manager.List(), 0), QStringList{"alice"});
        QCOMPARE(StoredNames(), std::vector<std::string>{"alice"});

        hooks.ChosenFile = QString::fromStdString(m_home->Path("other/AccInfo.ini"));
        manager.OnImport();
        QCOMPARE(Column(manager.List(), 0), (QStringList{"x1", "x2"}));
        // Index 0 is the imported permit-all category, and the account commands close with it.
        QCOMPARE(qobject_cast<QComboBox*>(FindControl(&manager, 1165))->currentIndex(), 0);
        QVERIFY(!FindControl(&manager, 1162)->isEnabled());
        // The list has been replaced, but the engine hears of it only after OK.
        QVERIFY(hooks.Engine->Calls.isEmpty());
        manager.accept();
        QCOMPARE(hooks.Engine->Calls.front(), QStringLiteral("AccountsChanged"));
        QCOMPARE(StoredNames(), (std::vector<std::string>{"x1", "x2"}));
    }

    void doubleClickOnTheCountWritesTheMacList()
    {
        RecordingHooks hooks;
        AccountRecord alice = Named("alice", "10.0.0.5", 3);
        alice.MACAddress = "0200aa000005";
        g_DataAccount.SetAccounts({alice, Named("bob", "255.255.255.255", 1)});
        CDlgAccMgr manager;
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&manager));
        // A real double click on the count label, hence the shown window.
        QTest::mouseDClick(FindControl(&manager, 1068), Qt::LeftButton);
        // Tab-separated number, name, address and MAC, with \r\n after each line. Bob has neither
        // address nor MAC but keeps his line, with both fields empty.
        QCOMPARE(ReadFile(m_home->Path("MACAddress.txt")),
                 std::string("1\talice\t10.0.0.5\t0200aa000005\r\n2\tbob\t\t\r\n"));
        // The folder that holds the list is opened, not the file itself.
        QCOMPARE(hooks.Opened, QStringList{QString::fromStdString(GetAppDir()) + "/"});
    }

    void systemAccountsFollowTheSwitchAndTheDomainDialog()
    {
        RecordingHooks hooks;
        // What marks a system account is the special password; IsGroup tells a group from a user.
        auto system = [](const char* name, int group) {
            AccountRecord account = Named(name, "255.255.255.255", -1);
            account.Password = WINDOWS_ACCOUNT_PASSWORD;
            account.IsGroup = group;
            return account;
        };
        g_DataAccount.SetNTUserAuth(1);
        // Covers the cases: alice will be picked again, bob is an ordinary account sharing a name
        // with a host user, staff exists but will be left out, and old is unknown to the host.
        g_DataAccount.SetAccounts({system("alice", 0), Named("bob", "10.0.0.2", 1),
                                   system("staff", 1), system("old", 0)});
        FixedDomainManager manager;
        QVERIFY(FindControl(&manager, 1131)->isEnabled());
        OnNextModal<CDlgDomain>([](CDlgDomain* dialog) {
            auto* list = dialog->findChild<QListWidget*>();
            // Sets each item either way, so names the dialog had already checked, such as staff,
            // are cleared.
            for (int i = 0; i < list->count(); ++i) {
                const QString name = list->item(i)->text();
                const bool pick = name == "alice" || name == "bob" || name == "sales";
                list->item(i)->setCheckState(pick ? Qt::Checked : Qt::Unchecked);
            }
            dialog->accept();
        });
        manager.OnDomain();
        // "staff" and "old" were not picked; "bob" exists already; "sales" is new.
        QCOMPARE(Column(manager.List(), 0), (QStringList{"alice", "bob", "sales"}));
        // Sales was listed among the groups, so the new account must be one.
        QCOMPARE(manager.Accounts()[2].IsGroup, 1);
        QVERIFY(RowsMatchAccounts(manager));

        auto* box = qobject_cast<QCheckBox*>(FindControl(&manager, 1122));
        // The switch is set first and its handler called after it, as a click would do.
        box->setChecked(false);
        manager.OnDomainUserAuth();
        // The system accounts go with the switch. Bob remains, which also shows that picking his
        // name in the dialog did not turn him into one.
        QCOMPARE(Column(manager.List(), 0), QStringList{"bob"});
        QVERIFY(!FindControl(&manager, 1131)->isEnabled());
    }

    void failedSaveKeepsTheEditsAndTellsNoOne()
    {
        RecordingHooks hooks;
        g_DataAccount.SetAccounts({Named("alice", "10.0.0.5", 3)});
        // A folder in the place of the account file makes the save fail without any special
        // permissions.
        std::filesystem::create_directories(m_home->Path("AccInfo.ini"));
        CDlgAccMgr manager;
        manager.accept();
        // The manager must stay open with one message, and the engine must not be told of accounts
        // that never reached the file.
        QCOMPARE(manager.result(), int(QDialog::Rejected));
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QVERIFY(hooks.Engine->Calls.isEmpty());
    }

    // Against an engine started by the integration test in TARVIXO_HOME: the "add" step makes
    // an account for this computer, the "delete" step removes it, each saved with OK.
    void engineLearnsOfSavedAccounts()
    {
        // Without the variable there is no engine to talk to, and the test is skipped.
        const QString step = qEnvironmentVariable("TARVIXO_ACCOUNT_STEP");
        if (step.isEmpty())
            QSKIP("needs a running engine (tests/integration/test_account_manager.py)");
        g_Settings.Load();
        // The pool is set up before the client starts and shut down after it stops.
        g_ConnectionPool.Init();
        g_ServiceControlClient.SetServiceStarter(nullptr);
        // The engine is the program, not this test program.
        g_ServiceControlClient.SetExpectedServerPath(
            qEnvironmentVariable("TARVIXO_BIN").toStdString());
        g_ServiceControlClient.SetSecretFolder(GetAppDir());
        QCOMPARE(g_ServiceControlClient.Start(nullptr, false), 1);
        // As the main window opens the manager: the engine writes the remaining times first.
        QVERIFY(QTest::qWaitFor(
            [] { return CEngineLink(g_ServiceControlClient).SaveLeftTime() == 1; }, 20000));
        // Loaded after the engine has written the remaining times; loading earlier would let the
        // OK below write older times back.
        g_DataAccount.Load();
        {
            RecordingHooks answers; // only the boxes: commands go to the engine
            answers.Engine->Forward = std::make_shared<CEngineLink>(g_ServiceControlClient);
            answers.BoxAnswer = BOX_ANSWER_YES;
            CDlgAccMgr manager;
            manager.show();
            QVERIFY(QTest::qWaitForWindowExposed(&manager));
            if (step == "add") {
                qobject_cast<QComboBox*>(FindControl(&manager, 1165))->setCurrentIndex(PERMIT_ONLY);
                manager.OnPermitCategoryChanged();
                qobject_cast<QComboBox*>(FindControl(&manager, 1107))->setCurrentIndex(AUTH_IP);
                // Queued first, since OnNew blocks while the editor is open.
                OnNextModal<CDlgAcc>([](CDlgAcc* editor) {
                    qobject_cast<QLineEdit*>(FindControl(editor, 1047))->setText("lab");
                    qobject_cast<QLineEdit*>(FindControl(editor, 1123))->setText("127.0.0.1");
                    editor->accept();
                });
                manager.OnNew();
            } else {
                // Relies on an earlier run with \"add\", which left the account in the same
                // folder.
                SelectNames(manager.List(), {"lab"});
                manager.OnDelete();
            }
            // Forgets the calls made so far, so the check below can only be met by what OK sends.
            answers.Engine->Calls.clear();
            manager.accept();
            QCOMPARE(manager.result(), int(QDialog::Accepted));
            QVERIFY(answers.Engine->Calls.contains("AccountsChanged"));
            // Nothing to say but the delete question.
            const std::size_t asked = step == "add" ? 0 : 1;
            // The add step must show no box at all. If there is an unexpected one, its text
            // becomes the failure message.
            QVERIFY2(answers.Boxes.size() == asked,
                     answers.Boxes.size() == asked ? "" : qPrintable(answers.Boxes.back().Text));
        }
        // The hooks go back to normal before the client stops, then the pool is taken down last,
        // in reverse order of the start.
        ResetGuiHooks();
        g_ServiceControlClient.Stop();
        g_ConnectionPool.Shutdown();
    }
};

QTEST_MAIN(DlgAccMgrTest)
#include "DlgAccMgrTest.moc"

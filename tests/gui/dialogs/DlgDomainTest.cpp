// The domain dialog lists groups before users, checks each row by its own kind's input list,
// hands back the checked rows, and keeps the input lists when the lists cannot be read. The
// real lister reads this host's accounts for the host itself and another domain's through
// winbind (a stand-in here), and never answers for another domain with this host's accounts.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "core/Language.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgDomain.h"
#include "platform/SystemAccounts.h"

namespace {

struct FakeLister {
    // The domains asked for, in order, including those of requests that fail.
    std::vector<std::string> Servers;
    bool Fail = false;
    // The returned function points back to this object, so it has to be declared before the dialog
    // that uses it.
    CDlgDomain::Lister Get()
    {
        return [this](const std::string& server, std::vector<std::string>& users,
                      std::vector<std::string>& groups) {
            Servers.push_back(server);
            if (Fail)
                return false;
            // "alice" is both a user and a group, so a check that ignores the kind would show. The
            // third user depends on the server, which tells a fresh list from the old one.
            users = {"alice", "bob", server == "OTHER" ? "carol" : "dave"};
            groups = {"alice", "staff"};
            return true;
        };
    }
};

// Writes a row as "u:name" or "g:name"; the kind comes from the item's user data, where 0 means a
// group. Optionally leaves out the rows that are not checked.
QStringList Rows(QListWidget* list, bool checkedOnly = false)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        if (!checkedOnly || list->item(i)->checkState() == Qt::Checked)
            rows << QString("%1:%2").arg(list->item(i)->data(Qt::UserRole).toInt() ? "u" : "g",
                                         list->item(i)->text());
    return rows;
}

// Puts plain names in the same form as Rows(), so the two can be compared directly.
QStringList Names(const std::vector<std::string>& names, const char* kind)
{
    QStringList rows;
    for (const std::string& name : names)
        rows << QString("%1:%2").arg(kind, QString::fromStdString(name));
    return rows;
}

// Winbind's tool as on a host that joined CORP (corp.example.test), for as long as it lives.
class WinbindStandIn {
public:
    // The variable applies to the whole process, so the object has to exist before the dialog asks
    // for a domain; its destructor removes the setting for the tests that follow.
    WinbindStandIn()
    {
        qputenv("TARVIXO_WBINFO", TARVIXO_SOURCE_DIR "/tests/peers/wbinfo_standin.sh");
    }
    ~WinbindStandIn() { qunsetenv("TARVIXO_WBINFO"); }
};

// Gives the dialog its input as its caller does and shows it: its user list, or null when the
// dialog did not come up.
QListWidget* ShowWithInput(CDlgDomain& dialog, const QString& domain, const QStringList& users,
                           const QStringList& groups)
{
    // The input has to be set before the dialog is shown, because the first list has already been
    // fetched and checked against it by the time this function returns.
    dialog.SetInput(domain, users, groups);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return nullptr;
    // The list belongs to the dialog, so the pointer is good for as long as the dialog lives.
    return qobject_cast<QListWidget*>(FindControl(&dialog, 1113));
}

// Types the domain and asks for its list.
void GetUserList(CDlgDomain& dialog, const QString& domain)
{
    qobject_cast<QLineEdit*>(FindControl(&dialog, 1121))->setText(domain);
    QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(&dialog, 1111)), Qt::LeftButton);
}

} // namespace

class DlgDomainTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void checksByKindAndReturnsTheChecked_data()
    {
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("checked");
        // Names match without regard to case, and the result carries the host's spelling. The
        // group "alice" stays unchecked because the input named a user.
        QTest::newRow("an existing user, other case")
            << QStringList{"ALICE"} << QStringList{} << QStringList{"u:alice"};
        QTest::newRow("a group of a user's name")
            << QStringList{} << QStringList{"Alice", "staff"} << QStringList{"g:alice", "g:staff"};
        QTest::newRow("nothing chosen") << QStringList{} << QStringList{} << QStringList{};
        // "zed" has no row and so cannot be checked; once a list has been read, such a name is
        // missing from the result.
        QTest::newRow("a name the host does not have")
            << QStringList{"zed", "bob"} << QStringList{} << QStringList{"u:bob"};
    }
    void checksByKindAndReturnsTheChecked()
    {
        QFETCH(QStringList, users);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, checked);
        RecordingHooks hooks;
        FakeLister lister;
        CDlgDomain dialog(nullptr, lister.Get());
        QListWidget* list = ShowWithInput(dialog, ".", users, groups);
        QVERIFY(list);
        QCOMPARE(Rows(list), (QStringList{"g:alice", "g:staff", "u:alice", "u:bob", "u:dave"}));
        QCOMPARE(Rows(list, true), checked);
        dialog.accept();
        QStringList returned;
        // Groups are collected before users to match the order of the rows, so one expected list
        // serves both comparisons.
        for (const QString& g : dialog.Groups())
            returned << "g:" + g;
        for (const QString& u : dialog.Users())
            returned << "u:" + u;
        QCOMPARE(returned, checked);
        QVERIFY(hooks.Boxes.empty());
    }

    void getUserListAsksForTheEditedDomain()
    {
        FakeLister lister;
        CDlgDomain dialog(nullptr, lister.Get());
        // The host's own list has no "carol", so nothing is checked at first. The name has to be
        // remembered, because the list of "OTHER" contains it and must show it checked.
        QListWidget* list = ShowWithInput(dialog, ".", {"carol"}, {});
        QVERIFY(list);
        QCOMPARE(Rows(list, true), QStringList{});
        GetUserList(dialog, "OTHER");
        QCOMPARE(lister.Servers, (std::vector<std::string>{".", "OTHER"}));
        QCOMPARE(Rows(list, true), QStringList{"u:carol"});
        // Rows 0 and 1 are the groups "alice" and "staff", row 2 is the user "alice", which makes
        // row 3 "bob".
        list->item(3)->setCheckState(Qt::Checked); // bob
        dialog.accept();
        QCOMPARE(dialog.Users(), (QStringList{"bob", "carol"}));
        QCOMPARE(dialog.Domain(), QString("OTHER"));
    }

    void thisHostListsItsOwnAccounts()
    {
        std::vector<std::string> users;
        std::vector<std::string> groups;
        ListSystemUsers(users);
        ListSystemGroups(groups);
        // The expected rows are read from the system when the test runs, groups first, so they fit
        // whatever accounts the computer has.
        const QStringList expected = Names(groups, "g") + Names(users, "u");
        QVERIFY(!expected.isEmpty());
        RecordingHooks hooks;
        CDlgDomain dialog;
        // An empty domain stands for this host, as do "." and the host's own name in the loop
        // below.
        QListWidget* list = ShowWithInput(dialog, "", {}, {});
        QVERIFY(list);
        QCOMPARE(Rows(list), expected);
        for (const QString& host : {QString("."), QString::fromStdString(LocalHostName())}) {
            // Emptied first, so that rows left from the previous request cannot pass for the new
            // answer.
            list->clear();
            GetUserList(dialog, host);
            QCOMPARE(Rows(list), expected);
        }
        QVERIFY(hooks.Boxes.empty());
    }

    void anotherDomainIsReadThroughWinbind()
    {
        WinbindStandIn winbind;
        RecordingHooks hooks;
        CDlgDomain dialog;
        QListWidget* list = ShowWithInput(dialog, ".", {"ALICE"}, {"sales"});
        QVERIFY(list);
        // The joined domain can be given by its short or its full name. Reading again must keep
        // the input's checks, with "ALICE" still finding "alice".
        for (const QString& domain : {QString("CORP"), QString("corp.example.test")}) {
            GetUserList(dialog, domain);
            QCOMPARE(Rows(list), (QStringList{"g:domain users", "g:sales", "u:alice", "u:bob"}));
            QCOMPARE(Rows(list, true), (QStringList{"g:sales", "u:alice"}));
        }
        QVERIFY(hooks.Boxes.empty());
        list->item(3)->setCheckState(Qt::Checked); // bob
        dialog.accept();
        QCOMPARE(dialog.Users(), (QStringList{"alice", "bob"}));
        QCOMPARE(dialog.Groups(), QStringList{"sales"});
        // The domain comes back as it was last typed, not shortened to "CORP".
        QCOMPARE(dialog.Domain(), QString("corp.example.test"));
    }

    void anUnreadableDomainListsNothingAndSaysSo_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::newRow("a domain the host has not joined") << "OTHER";
        // With a leading dash the text looks like an option of the command-line tool and not like
        // a domain; it has to end in the same message as an unknown domain.
        QTest::newRow("no domain name") << "-u";
    }
    void anUnreadableDomainListsNothingAndSaysSo()
    {
        QFETCH(QString, domain);
        // German is chosen to check that the message is translated and has the domain put in its
        // place.
        SetCurrentLanguageCode("DEU");
        WinbindStandIn winbind;
        RecordingHooks hooks;
        CDlgDomain dialog;
        QListWidget* list = ShowWithInput(dialog, ".", {"alice"}, {"staff"});
        QVERIFY(list);
        GetUserList(dialog, domain);
        // Showing the dialog read this host's accounts. They have to be gone now, so that they are
        // not taken for those of the other domain.
        QCOMPARE(list->count(), 0);
        // Exactly one box, so the first list for "." was read without a complaint and the message
        // belongs to the second request.
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QCOMPARE(hooks.Boxes[0].Text,
                 QString("Die Benutzer und Gruppen der Domäne %1 können nicht gelesen werden. "
                         "Dieser Computer muss der Domäne über winbind beigetreten sein.")
                     .arg(domain));
        // With no list to choose from, OK returns the input as it was, so a domain that cannot be
        // read does not wipe out the earlier choice.
        dialog.accept();
        QCOMPARE(dialog.Users(), QStringList{"alice"});
        QCOMPARE(dialog.Groups(), QStringList{"staff"});
    }

    void aFailedListKeepsTheInput()
    {
        RecordingHooks hooks;
        FakeLister lister;
        // Set before the dialog is shown, so even its first list fails. The message for this host
        // is a different one and names no domain.
        lister.Fail = true;
        CDlgDomain dialog(nullptr, lister.Get());
        QVERIFY(ShowWithInput(dialog, ".", {"alice"}, {"staff"}));
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QCOMPARE(hooks.Boxes[0].Text, QString("Cannot read the user and group list."));
        dialog.accept();
        QCOMPARE(dialog.Users(), QStringList{"alice"});
        QCOMPARE(dialog.Groups(), QStringList{"staff"});
    }
};

QTEST_MAIN(DlgDomainTest)
#include "DlgDomainTest.moc"

// The web filter list: a fresh filter's defaults, fields enabled by their switches, the site
// list file chosen with "...", and New, Delete and the renumbering as in every list editor.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "accounts/AccountRecord.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgWebFilter.h"

namespace {

// The texts are the same whatever the switches are, so a difference in the enabled fields can come
// only from the three switches.
WebFilterRecord Filter(const char* name, int site, int url, int content)
{
    WebFilterRecord filter;
    filter.Name = name;
    filter.EnableSiteFilter = site;
    filter.EnableURLFilter = url;
    filter.EnableContentFilter = content;
    filter.SiteFilter = "*.games.test";
    filter.URLFilter = ".exe";
    filter.ContentFilter = "chat";
    filter.DNSFilter = "127.0.0.53";
    return filter;
}

// Enabled state of the site list, both radios, DNS, "...", URL and content fields.
QString Enabled(QWidget* dialog)
{
    QString state;
    for (int id : {1121, 1129, 1130, 1126, 1111, 1123, 1122})
        state += FindControl(dialog, id)->isEnabled() ? '1' : '0';
    return state;
}

// Works for check boxes and push buttons alike through their common base class. The dialog must be
// exposed before the first click.
void Click(QWidget* dialog, int id)
{
    QTest::mouseClick(qobject_cast<QAbstractButton*>(FindControl(dialog, id)), Qt::LeftButton);
}

} // namespace

class DlgWebFilterTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void newListOpensWithTheDefaults()
    {
        CDlgWebFilter dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(qobject_cast<QComboBox*>(FindControl(&dialog, 1164))->currentText(),
                 QString("WebFilter-1"));
        QVERIFY(qobject_cast<QCheckBox*>(FindControl(&dialog, 1124))->isChecked());
        QVERIFY(qobject_cast<QRadioButton*>(FindControl(&dialog, 1130))->isChecked());
        // Read with the order given at Enabled: the site filter is on, so its list, radios and DNS
        // field are open, "..." is open, and the URL and content fields are closed.
        QCOMPARE(Enabled(&dialog), QString("1111100"));
        dialog.accept();
        QCOMPARE(int(dialog.Filters().size()), 1);
        QCOMPARE(dialog.Filters()[0].Name.str(), std::string("WebFilter-1"));
        // Model 1 is the stored form of the radio button 1130 that was found checked above.
        QCOMPARE(dialog.Filters()[0].SiteFilterModel, 1);
    }

    void enabledStatesFollowTheSwitches_data()
    {
        QTest::addColumn<int>("site");
        QTest::addColumn<int>("url");
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("enabled");
        // The first four digits follow the site switch, the sixth the URL switch and the seventh
        // the content switch. The fifth is "...", which stays enabled in every row, even with the
        // site filter off.
        QTest::newRow("all off") << 0 << 0 << 0 << "0000100";
        QTest::newRow("site only") << 1 << 0 << 0 << "1111100";
        QTest::newRow("url and content") << 0 << 1 << 1 << "0000111";
        QTest::newRow("all on") << 1 << 1 << 1 << "1111111";
    }
    void enabledStatesFollowTheSwitches()
    {
        QFETCH(int, site);
        QFETCH(int, url);
        QFETCH(int, content);
        QFETCH(QString, enabled);
        CDlgWebFilter dialog;
        // Selecting the filter from one with the opposite switches refreshes every field.
        dialog.SetFilters(
            {Filter("Opposite", !site, !url, !content), Filter("Shown", site, url, content)});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* combo = qobject_cast<QComboBox*>(FindControl(&dialog, 1164));
        // The combo box is moved first and the change reported after, the order a choice by the
        // user has. OnSelChange then loads the fields of Shown; any state left over from Opposite
        // would appear as a wrong digit.
        combo->setCurrentIndex(1);
        dialog.OnSelChange(1);
        QCOMPARE(Enabled(&dialog), enabled);
        // Clicking a switch twice brings the same state back.
        for (int id : {1124, 1109, 1108}) {
            // The first click flips the switch and the second flips it back. A handler that only
            // enabled its fields, or only disabled them, would leave a wrong digit behind.
            Click(&dialog, id);
            Click(&dialog, id);
        }
        QCOMPARE(Enabled(&dialog), enabled);
    }

    void browsePutsThePathAndKeepsTheTypedFields()
    {
        RecordingHooks hooks;
        CDlgWebFilter dialog;
        dialog.SetFilters({Filter("Kids", 1, 1, 1)});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* sites = qobject_cast<QLineEdit*>(FindControl(&dialog, 1121));
        auto* url = qobject_cast<QLineEdit*>(FindControl(&dialog, 1123));
        // Typed but not saved. Browsing may change the site list field only; reloading the fields
        // from the stored filter would lose this text.
        url->setText(".exe;.msi");
        Click(&dialog, 1111); // Cancel
        QCOMPARE(sites->text(), QString("*.games.test"));
        // From here on the file dialog answers with this path; until now no file was chosen, which
        // counts as a cancel. The space in the name checks that the path arrives whole.
        hooks.ChosenFile = "/srv/lists/blocked sites.txt";
        Click(&dialog, 1111);
        QCOMPARE(sites->text(), QString("/srv/lists/blocked sites.txt"));
        QCOMPARE(url->text(), QString(".exe;.msi"));
        // Entry 0 belongs to the first call, the cancelled one, so the filter text is recorded
        // whether or not a file is chosen.
        QVERIFY(hooks.FileDialogFilters[0].startsWith("Filter File(*.txt)"));
        dialog.accept();
        // Both the browsed path and the typed text reach the record on accept, and the untouched
        // DNS value survives the same save.
        QCOMPARE(dialog.Filters()[0].SiteFilter.str(), std::string("/srv/lists/blocked sites.txt"));
        QCOMPARE(dialog.Filters()[0].URLFilter.str(), std::string(".exe;.msi"));
        QCOMPARE(dialog.Filters()[0].DNSFilter.str(), std::string("127.0.0.53"));
    }

    void newDeleteAndRenumber()
    {
        CDlgWebFilter dialog;
        dialog.SetFilters({Filter("A", 1, 0, 0), Filter("B", 1, 0, 0)});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Click(&dialog, 1162); // New: nothing stored yet
        QCOMPARE(int(dialog.Filters().size()), 2);
        Click(&dialog, 1162); // the first new one is stored
        QCOMPARE(int(dialog.Filters().size()), 3);
        // Two filters were stored when the first New was clicked, so the new one got the number 3
        // and sits at index 2.
        QCOMPARE(dialog.Filters()[2].Name.str(), std::string("WebFilter-3"));
        auto* combo = qobject_cast<QComboBox*>(FindControl(&dialog, 1164));
        // Goes back to A, because OnDelete removes the filter that is currently shown.
        combo->setCurrentIndex(0);
        dialog.OnSelChange(0);
        dialog.OnDelete();
        // The remap has one entry per filter passed to SetFilters. The filter made with New has
        // none, as nothing outside the dialog can point at it yet. A is gone, hence -1, and B
        // moves from 1 to 0.
        QCOMPARE(dialog.IndexRemap(), (std::vector<int>{-1, 0}));
        dialog.reject();
        // Rejecting the dialog does not bring A back: a delete takes effect at once, so the remap
        // still matters after a cancel.
        QCOMPARE(dialog.Filters()[0].Name.str(), std::string("B"));
    }
};

QTEST_MAIN(DlgWebFilterTest)
#include "DlgWebFilterTest.moc"

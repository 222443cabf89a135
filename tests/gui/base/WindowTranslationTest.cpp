// Windows in the program's languages: what is translated, tooltips for texts of several lines,
// and switching an open window between languages, also between two non-English ones whose
// files are larger than any fixed buffer.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "core/Language.h"
#include "gui/GuiFixture.h"
#include "gui/base/WindowTranslation.h"

namespace {

// A window in English as its form builds it.
struct Form {
    // The dialog owns the widgets below, directly or through their parents, so the plain pointers
    // are valid exactly as long as the Form is.
    QDialog dialog;
    QLabel* label;
    QLabel* twoLines;
    QCheckBox* check;
    QLineEdit* edit;
    QComboBox* combo;
    QGroupBox* group;
    QPushButton* button;
    QMenu* menu;
    QMenu* submenu;
    QAction* separator;

    Form()
    {
        dialog.setWindowTitle("Options");
        auto* layout = new QVBoxLayout(&dialog);
        auto* bar = new QMenuBar(&dialog);
        layout->setMenuBar(bar);
        menu = bar->addMenu("&File");
        // The & that marks the shortcut key is part of the text and therefore part of the entry:
        // the files have "&Exit", not "Exit".
        menu->addAction("&Exit");
        separator = menu->addSeparator();
        submenu = menu->addMenu("More");
        submenu->addAction("Cancel");
        group = new QGroupBox("Network", &dialog);
        auto* inner = new QVBoxLayout(group);
        label = new QLabel("Port:", group);
        twoLines = new QLabel("Bind address", group);
        check = new QCheckBox("Cancel", group);
        // The line edit and the combo item hold "Cancel" on purpose. Both language files translate
        // that word, so if it stays in English here it was left out and not merely unknown.
        edit = new QLineEdit("Cancel", group);
        combo = new QComboBox(group);
        combo->addItem("Cancel");
        button = new QPushButton("OK", &dialog);
        // The casts give the list one element type; without them the loop could not deduce it from
        // five different widget classes.
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(twoLines),
                           static_cast<QWidget*>(check), static_cast<QWidget*>(edit),
                           static_cast<QWidget*>(combo)})
            inner->addWidget(w);
        layout->addWidget(group);
        layout->addWidget(button);
    }

    // Everything a translation may touch and the inputs it must not, in a fixed order, so that two
    // forms can be compared in one step. The tooltip is included because a text of several lines
    // is split between it and the label.
    QStringList Texts() const
    {
        return {dialog.windowTitle(),
                label->text(),
                twoLines->text(),
                twoLines->toolTip(),
                check->text(),
                edit->text(),
                combo->itemText(0),
                group->title(),
                button->text(),
                menu->menuAction()->text(),
                menu->actions()[0]->text(),
                submenu->menuAction()->text(),
                submenu->actions()[0]->text()};
    }
};

// Each entry is the English text, an equals sign and the translation. The doubled backslash puts
// the two characters \n into the file, since a real line break would end the entry; it becomes a
// line break only when the text is shown.
const std::vector<std::string> GERMAN = {
    "Options=Optionen", "Port:=Anschluss:",
    "Network=Netzwerk", "Bind address=Bindeadresse\\nDie Adresse, an der der Dienst lauscht",
    "&File=&Datei",     "More=Mehr",
    "&Exit=&Beenden",   "OK=OK",
    "Cancel=Abbrechen"};
// "Options" is the same word in both languages, so its translation equals its key. "OK" does
// change here, to "Valider", while in German it stays.
const std::vector<std::string> FRENCH = {
    "Options=Options", "Port:=Port :",
    "Network=Réseau",  "Bind address=Adresse d'écoute\\nL'adresse où le service écoute",
    "&File=&Fichier",  "More=Plus",
    "&Exit=&Quitter",  "OK=Valider",
    "Cancel=Annuler"};

// The German file with more than 10 KB of other entries before the ones the form uses.
std::vector<std::string> GermanBehindFiller()
{
    // Each entry takes 39 to 43 bytes in UTF-8, 16980 bytes for all 400 without line ends. A
    // reader that stops at a fixed size never reaches the entries of the form.
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i)
        lines.push_back("Filler text number " + std::to_string(i) + "=Fülltext Nummer " +
                        std::to_string(i));
    lines.insert(lines.end(), GERMAN.begin(), GERMAN.end());
    return lines;
}

} // namespace

class WindowTranslationTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<GuiTestHome> m_home;

private slots:
    // Each test starts in English with a home of its own. French is added to the language list as
    // well as written as a file, because the list is what ties a code to a name and a file.
    void init()
    {
        m_home = std::make_unique<GuiTestHome>("ENU");
        m_home->WriteLanguageFile("deu.ini", GermanBehindFiller());
        m_home->ListLanguage("FRA", "Français", "fra.ini");
        m_home->WriteLanguageFile("fra.ini", FRENCH);
    }
    void cleanup() { m_home.reset(); }

    void translatesTextsButNotInputs()
    {
        SetCurrentLanguageCode("DEU");
        Form form;
        TranslateWindow(&form.dialog, false);
        QCOMPARE(form.dialog.windowTitle(), QString("Optionen"));
        QCOMPARE(form.label->text(), QString("Anschluss:"));
        QCOMPARE(form.check->text(), QString("Abbrechen"));
        QCOMPARE(form.group->title(), QString("Netzwerk"));
        QCOMPARE(form.edit->text(), QString("Cancel"));
        QCOMPARE(form.combo->itemText(0), QString("Cancel"));
        QCOMPARE(form.menu->menuAction()->text(), QString("&Datei"));
        QCOMPARE(form.submenu->actions()[0]->text(), QString("Abbrechen"));
        // A separator is an action too, but it has no text and must not be given one.
        QVERIFY(form.separator->text().isEmpty());
    }

    // With tooltips the label shows only the first line and the tooltip holds the whole text.
    // Without them the label has to show both lines, since the second would otherwise be lost.
    void severalLinesWithAndWithoutTooltips()
    {
        SetCurrentLanguageCode("DEU");
        Form withTips;
        TranslateWindow(&withTips.dialog, true);
        QCOMPARE(withTips.twoLines->text(), QString("Bindeadresse"));
        QCOMPARE(withTips.twoLines->toolTip(),
                 QString("Bindeadresse\nDie Adresse, an der der Dienst lauscht"));
        Form without;
        TranslateWindow(&without.dialog, false);
        QCOMPARE(without.twoLines->text(),
                 QString("Bindeadresse\nDie Adresse, an der der Dienst lauscht"));
        QVERIFY(without.twoLines->toolTip().isEmpty());
    }

    // Covers a switch away from English, back to it, and between two other languages, where the
    // shown text is no key in the new file.
    void switchingEqualsOpeningInTheLanguage_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("English to German") << "ENU"
                                           << "DEU";
        QTest::newRow("German to French") << "DEU"
                                          << "FRA";
        QTest::newRow("French to German") << "FRA"
                                          << "DEU";
        QTest::newRow("German to English") << "DEU"
                                           << "ENU";
        QTest::newRow("German to empty code means English") << "DEU"
                                                            << "";
    }
    // An open window that is switched must look just like one that is opened in the new language.
    // In the row from German to French the label shows only "Bindeadresse", the first line of its
    // entry, and must still become "Adresse d'écoute", with both French lines in the tooltip.
    void switchingEqualsOpeningInTheLanguage()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        SetCurrentLanguageCode(from.toStdString());
        Form switched;
        TranslateWindow(&switched.dialog, true);
        SwitchWindowLanguage(&switched.dialog, to);
        QCOMPARE(QString::fromStdString(GetCurrentLanguageCode()), to.isEmpty() ? "ENU" : to);

        // Built only after the switch, because TranslateWindow uses the current language, which
        // SwitchWindowLanguage has just changed.
        Form opened;
        TranslateWindow(&opened.dialog, true);
        QCOMPARE(switched.Texts(), opened.Texts());
    }

    // The label was built with "Port:" but now shows "Netzwerk". The switch has to follow the text
    // that is shown; going by the one the label started with would give "Port :" instead of
    // "Réseau".
    void textSetByTheProgramFollowsASwitch()
    {
        SetCurrentLanguageCode("DEU");
        Form form;
        TranslateWindow(&form.dialog, false);
        // The program shows another text of its own after the translation.
        form.label->setText(QString::fromStdString(Translate("Network")));
        SwitchWindowLanguage(&form.dialog, "FRA");
        QCOMPARE(form.label->text(), QString("Réseau"));
        SwitchWindowLanguage(&form.dialog, "ENU");
        QCOMPARE(form.label->text(), QString("Network"));
    }

    // The text is looked up among the translations of the current language to find its English
    // key, and that key is looked up in the target: Netzwerk, Network, Réseau. "Netzwerk" lies
    // behind the filler entries and is found only if the whole file is read. A text without an
    // entry comes back unchanged, and an empty one stays empty.
    void retranslateSearchesTheWholeFile()
    {
        SetCurrentLanguageCode("DEU");
        QCOMPARE(RetranslateText("Netzwerk", "FRA"), QString("Réseau"));
        QCOMPARE(RetranslateText("Fülltext Nummer 3", "ENU"), QString("Filler text number 3"));
        QCOMPARE(RetranslateText("Nicht übersetzt", "FRA"), QString("Nicht übersetzt"));
        QCOMPARE(RetranslateText("", "FRA"), QString());
    }

    void sameLanguageChangesAndWritesNothing()
    {
        // The stored code differs in case only: a write would change the file.
        m_home->Write("Language/Language.ini", "[Settings]\nLanguage=deu\n");
        Form form;
        TranslateWindow(&form.dialog, false);
        // Taken before the switch, so that the last check compares the same window with itself.
        const QStringList before = form.Texts();
        SwitchWindowLanguage(&form.dialog, "DEU");
        QCOMPARE(m_home->Read("Language/Language.ini"), std::string("[Settings]\nLanguage=deu\n"));
        QCOMPARE(form.Texts(), before);
    }

    // The name is the one shown in the language list, added in init() with the code FRA. The call
    // both stores that code and translates the open window.
    void setLanguageByNameWritesItsCode()
    {
        SetCurrentLanguageCode("ENU");
        Form form;
        TranslateWindow(&form.dialog, false);
        SetLanguageByName(&form.dialog, "Français");
        QCOMPARE(GetCurrentLanguageCode(), std::string("FRA"));
        QCOMPARE(form.button->text(), QString("Valider"));
    }

    void languageComboSelectsFromTheSecondItemFirst()
    {
        m_home->ListLanguage("ENG", "English (UK)", "eng.ini");
        SetCurrentLanguageCode("ENU");
        QComboBox combo;
        FillLanguageCombo(&combo);
        // Two languages come with the test home, French was added in init() and ENG just above.
        QCOMPARE(combo.count(), 4);
        // "English (UK)" starts with "English" and comes before the first item in the search.
        QCOMPARE(combo.currentText(), QString("English (UK)"));
        SetCurrentLanguageCode("FRA");
        // Fills the same box a second time, now for a name that no other item starts with.
        FillLanguageCombo(&combo);
        QCOMPARE(combo.currentText(), QString("Français"));
    }

    void toolbarCaptionsComeFromOneText()
    {
        // The German text leaves the second button's part empty and has a part after its last
        // bar, which no button takes.
        std::vector<std::string> german = GermanBehindFiller();
        // The English key has seven parts, each closed by a bar; the translation has an eighth,
        // "Beenden", without one. The toolbar has eight buttons, so the last one shows whether
        // that open part is wrongly taken.
        german.push_back("Start|Stop|Options|Account|Monitor|Hide|Help|="
                         "Starten||Optionen|Konto|Monitor|Ausblenden|Hilfe|Beenden");
        m_home->WriteLanguageFile("deu.ini", german);
        SetCurrentLanguageCode("DEU");
        QDialog window;
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new QToolBar(&window);
        layout->addWidget(bar);
        for (const char* text :
             {"Start", "Stop", "Options", "Account", "Monitor", "Hide", "Help", "Exit"})
            bar->addAction(QString::fromLatin1(text));
        // Reads the buttons anew on each call, so it can be used both after the translation and
        // after the switch.
        const auto texts = [bar] {
            QStringList shown;
            for (QAction* action : bar->actions())
                shown << action->text();
            return shown;
        };
        TranslateToolbarTexts(bar, 107);
        // The second button keeps "Stop" because its German part is empty, and the eighth keeps
        // "Exit" because no closed part is left for it.
        QCOMPARE(texts(), (QStringList{"Starten", "Stop", "Optionen", "Konto", "Monitor",
                                       "Ausblenden", "Hilfe", "Exit"}));
        QCOMPARE(bar->widgetForAction(bar->actions()[1])->width(), 8);
        // Each button remembers its English part, which no entry of its own translates back.
        SwitchWindowLanguage(&window, "ENU");
        QCOMPARE(texts(), (QStringList{"Start", "Stop", "Options", "Account", "Monitor", "Hide",
                                       "Help", "Exit"}));
        // There is nothing to compare for a missing toolbar: the call only has to return.
        TranslateToolbarTexts(nullptr, 107);
    }

    void treeItemsAndViews()
    {
        SetCurrentLanguageCode("DEU");
        QTreeWidget tree;
        // The items are nested three deep, Network over Port: over Cancel, so a translation that
        // handles only the top level or its direct children is noticed. The tree owns them all.
        auto* network = new QTreeWidgetItem(&tree, QStringList{"Network"});
        auto* port = new QTreeWidgetItem(network, QStringList{"Port:"});
        auto* cancel = new QTreeWidgetItem(port, QStringList{"Cancel"});
        auto* options = new QTreeWidgetItem(&tree, QStringList{"Options"});
        auto* unknown = new QTreeWidgetItem(&tree, QStringList{"Not in any file"});
        const auto texts = [&] {
            return QStringList{network->text(0), port->text(0), cancel->text(0), options->text(0),
                               unknown->text(0)};
        };
        TranslateTreeView(&tree);
        QCOMPARE(texts(), (QStringList{"Netzwerk", "Anschluss:", "Abbrechen", "Optionen",
                                       "Not in any file"}));
        // One item and the items below it, from German into French.
        TranslateTreeItems(network, "FRA");
        QCOMPARE(texts(),
                 (QStringList{"Réseau", "Port :", "Annuler", "Optionen", "Not in any file"}));
        SetCurrentLanguageCode("FRA");
        // The tree is now mixed: "Optionen" is German although the current language is French.
        // Looking it up among the French texts would find nothing, yet it has to return to
        // "Options".
        TranslateTreeView(&tree, "ENU");
        QCOMPARE(texts(),
                 (QStringList{"Network", "Port:", "Cancel", "Options", "Not in any file"}));
        // An item that the program filled in the current language turns as well.
        auto* made = new QTreeWidgetItem(&tree, QStringList{"Réseau"});
        TranslateTreeItems(made, "DEU");
        QCOMPARE(made->text(0), QString("Netzwerk"));
        TranslateTreeItems(nullptr, "DEU");
        TranslateTreeView(nullptr);
    }

    // The same text is split in two ways. The header list always has as many names as asked for
    // and starts again from the first part when they run out. The closed list holds only parts
    // that end in a bar, and no more than the count.
    void barSeparatedTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QStringList>("closed");
        // "B" has no bar after it, so it counts as a header name but not as a closed part.
        QTest::newRow("no closing bar wraps")
            << "A|B" << 4 << QStringList{"A", "B", "A", "B"} << QStringList{"A"};
        // The last bar opens one more, empty part. The header goes A, B, empty and then wraps to
        // A; the closed list ends at B.
        QTest::newRow("closing bar gives one empty name")
            << "A|B|" << 4 << QStringList{"A", "B", "", "A"} << QStringList{"A", "B"};
        QTest::newRow("fewer columns than parts")
            << "A|B|C|" << 2 << QStringList{"A", "B"} << QStringList{"A", "B"};
        // The header still gets its two names, both empty, while the closed list has nothing to
        // hold.
        QTest::newRow("empty text") << "" << 2 << QStringList{"", ""} << QStringList{};
    }
    void barSeparatedTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QStringList, header);
        QFETCH(QStringList, closed);
        QCOMPARE(SplitListHeader(text, count), header);
        QCOMPARE(SplitClosedParts(text, count), closed);
    }
};

QTEST_MAIN(WindowTranslationTest)
#include "WindowTranslationTest.moc"

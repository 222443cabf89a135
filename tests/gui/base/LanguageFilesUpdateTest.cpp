// The language update against a language server on 127.0.0.1: the question, the list and the
// files, a file that does not come, and the combo box refilled with what arrived.
#include <QComboBox>
#include <QTest>

#include <filesystem>
#include <memory>

#include "core/DownloadServerProcess.h"
#include "core/Language.h"
#include "gui/GuiFixture.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/LanguageFilesUpdate.h"
#include "platform/IniFile.h"

namespace {

// The boxes speak the current language (German here).
QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

} // namespace

// Each test gets a home folder and a server process of its own, so files written or replaced by
// one update cannot influence the next test.
class LanguageFilesUpdateTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<GuiTestHome> m_home;
    std::unique_ptr<DownloadServerProcess> m_server;

    std::string Served(const std::string& relative) const
    {
        return m_home->Path("served/" + relative);
    }
    // A list of three languages on the server; the files named in served are there.
    void ServeLanguages(const std::vector<std::string>& served)
    {
        // The list names its files under /files/ at the server's own address, which is known only
        // once the server runs. That is why the list is built here and not kept as a fixed text.
        const std::string base = m_server->Url("/files/");
        m_home->Write("served/tarvixo/language/language.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                      "  <LANG ITEM=\"ENU\" VALUE=\"English\" URL=\"" +
                          base +
                          "enu.ini\"/>\n"
                          "  <LANG ITEM=\"DEU\" VALUE=\"Deutsch\" URL=\"" +
                          base +
                          "deu.ini\"/>\n"
                          "  <LANG ITEM=\"FRA\" VALUE=\"Francais\" URL=\"" +
                          base +
                          "fra.ini\"/>\n"
                          "</root>\n");
        // The list above names three languages in each case, but only the files passed in are
        // written. Leaving one out gives a list entry whose download fails. The content carries
        // the file name, for example "OK=new fra.ini", so a test can tell a fresh copy from the
        // old one and one file from another.
        for (const std::string& file : served)
            m_home->Write("served/" + file, "[Language]\nOK=new " + file + "\n");
    }

private slots:
    void init()
    {
        m_home = std::make_unique<GuiTestHome>();
        // The folder must exist before the server process is started on it.
        std::filesystem::create_directories(m_home->Path("served"));
        m_server = std::make_unique<DownloadServerProcess>(m_home->Path("served"), false);
        // Checked before the address is used, since Url() would otherwise lead nowhere and the
        // tests would fail for a misleading reason.
        QVERIFY(m_server->Port() > 0);
        // The update takes its server from the settings, so this entry sends it to the local
        // process.
        platform::IniFile::WriteProfileString(m_home->IniPath(), "System", "LanguageServer",
                                              m_server->Url("/"));
        // German is current, so the expected box texts go through Tr(), and a refilled combo box
        // is expected to select "Deutsch".
        SetCurrentLanguageCode("DEU");
    }
    void cleanup()
    {
        // The server goes first because the folder it serves lies inside the home folder.
        m_server.reset();
        m_home.reset();
    }

    void nothingChangesWithoutYesOrList_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("listServed");
        // Kept in English here because the test translates it when it compares, after init() has
        // set the language.
        QTest::addColumn<QString>("lastBox"); // in English
        QTest::newRow("answered No")
            << BOX_ANSWER_NO << true << QStringLiteral("Do you want to update language?");
        QTest::newRow("no list on the server")
            << BOX_ANSWER_YES << false << QStringLiteral("Update language failed!");
    }

    // Both rows must return false and leave the list and the combo box alone, but they stop at
    // different points. With No the question is the last box; with Yes the request goes out, finds
    // no list, and the failure box is the last one.
    void nothingChangesWithoutYesOrList()
    {
        QFETCH(int, answer);
        QFETCH(bool, listServed);
        QFETCH(QString, lastBox);
        // In the "answered No" row everything is ready on the server, so only the answer can be
        // the reason that nothing changes.
        if (listServed)
            ServeLanguages({"enu.ini", "deu.ini", "fra.ini"});
        // Set up before the update runs, because it supplies the answer to the question and
        // collects the boxes shown.
        RecordingHooks hooks;
        hooks.BoxAnswer = answer;
        const std::string oldList = m_home->Read("Language/Language.xml");
        QComboBox combo;
        combo.addItem("English");
        QVERIFY(!UpdateLanguageFiles(nullptr, "Tarvixo", &combo));
        QCOMPARE(hooks.Boxes.back().Text, Tr(lastBox.toUtf8().constData()));
        QCOMPARE(m_home->Read("Language/Language.xml"), oldList);
        QCOMPARE(combo.count(), 1);
        // Compares two conditions: after No the server must have seen no request at all, and after
        // Yes it must have seen at least one.
        QCOMPARE(m_server->Requests().empty(), answer == BOX_ANSWER_NO);
    }

    void everyFileArrives()
    {
        ServeLanguages({"enu.ini", "deu.ini", "fra.ini"});
        RecordingHooks hooks;
        hooks.BoxAnswer = BOX_ANSWER_YES;
        QComboBox combo;
        QVERIFY(UpdateLanguageFiles(nullptr, "Tarvixo", &combo));
        QCOMPARE(hooks.Boxes.back().Text, Tr("Update language successfully!"));
        QCOMPARE(combo.count(), 3);
        // The box started empty, so this selection comes from the refill: DEU is the current code
        // and "Deutsch" its name in the new list.
        QCOMPARE(combo.currentText(), QStringLiteral("Deutsch"));
        QCOMPARE(m_home->Read("Language/fra.ini"), std::string("[Language]\nOK=new fra.ini\n"));
        QVERIFY(m_server->Requests().find("/tarvixo/language/language.xml") != std::string::npos);
        // The current language stays as it was.
        QCOMPARE(GetCurrentLanguageCode(), std::string("DEU"));
    }

    void aMissingFileKeepsItsOldCopyAndLeavesTheList()
    {
        ServeLanguages({"enu.ini", "fra.ini"}); // the second language's file is missing
        const std::string oldGerman = m_home->Read("Language/deu.ini");
        // Without an old copy the comparison further down would hold for two empty strings and
        // prove nothing.
        QVERIFY(!oldGerman.empty());
        RecordingHooks hooks;
        hooks.BoxAnswer = BOX_ANSWER_YES;
        QComboBox combo;
        // One missing file is enough for the result to be false, even though the other two arrived
        // and are kept.
        QVERIFY(!UpdateLanguageFiles(nullptr, "Tarvixo", &combo));
        QCOMPARE(hooks.Boxes.back().Text, Tr("Update language failed!"));
        QCOMPARE(m_home->Read("Language/deu.ini"), oldGerman);
        QCOMPARE(m_home->Read("Language/enu.ini"), std::string("[Language]\nOK=new enu.ini\n"));
        // This file stands after the missing one in the list, so a failed download must not end
        // the loop over the rest.
        QCOMPARE(m_home->Read("Language/fra.ini"), std::string("[Language]\nOK=new fra.ini\n"));
        QCOMPARE(combo.count(), 2);
        QCOMPARE(combo.itemText(0), QStringLiteral("English"));
        QCOMPARE(combo.itemText(1), QStringLiteral("Francais"));
        // The current language is still DEU, but it has no item here, so the selection falls to
        // the first one.
        QCOMPARE(combo.currentText(), QStringLiteral("English"));
    }
};

QTEST_MAIN(LanguageFilesUpdateTest)
#include "LanguageFilesUpdateTest.moc"

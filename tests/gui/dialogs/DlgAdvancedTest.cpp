// The options sheet and its pages: every key a page shows round-trips through Tarvixo.ini,
// bad values keep their page in front, Cancel stores nothing, and the Log page's commands
// (folder choice, clearing, the CSV export) and the Cache page's figures.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <filesystem>

#include "accounts/AccessLogFile.h"
#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/AccessLogExport.h"
#include "gui/dialogs/AdvPage.h"
#include "gui/dialogs/DlgAdvCache.h"
#include "gui/dialogs/DlgAdvDial.h"
#include "gui/dialogs/DlgAdvLog.h"
#include "gui/dialogs/DlgAdvNetwork.h"
#include "gui/dialogs/DlgAdvanced.h"
#include "platform/IniFile.h"
#include "shell/NTService.h"

namespace {

// The result is null when the control is of another class than T. Most callers use it unchecked,
// so the id and the type have to agree.
template <class T>
T* Control(QWidget* page, int id)
{
    return qobject_cast<T*>(FindControl(page, id));
}

} // namespace

// The tests drive either the whole sheet or a single page, through Load, changes to controls found
// by id, and Store. Store only fills a SettingsData; Modify makes it the current settings and Save
// writes the file. Settings, language and the dial entry source are global and outlive a test's
// local objects.
class DlgAdvancedTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // Opens the sheet on known settings and confirms it untouched, so a difference afterwards
    // comes from a page that loads or stores a value wrongly.
    void pagesRoundTripTheirKeys()
    {
        RecordingHooks hooks;
        const std::string logFolder = m_home->Path("Logs/Log");
        m_home->Write("Tarvixo.ini",
                      "[Mail]\nPortSMTP=2525\nPortPOP3=1110\nAntiSpamRBL=1\n"
                      "[Cache]\nCacheTimeout=15\n"
                      "[Log]\nSaveLogs=0\nLogPath=" +
                          logFolder +
                          "\nRequestURL=0\nPicInfo=1\n"
                          "SaveWebTitleEx=1\nMaxLine=500\nNewLogDaily=0\nMaxSaveDays=7\n"
                          "SaveUserDataInterval=5\nSaveUserData=1\n"
                          "[System]\nStartSocks4=0\nDisableExternalUser=0\n"
                          "WebSitesCheckInternet=a.test;b.test\n"
                          "[Networks]\nServerBindIPAddress=127.0.0.1\nSetSocksUdpIP=1\n"
                          "SocksUdpIP=127.0.0.2\nRunAsInternetProxyServer=1\nHTTPXFORWARD=1\n"
                          "LimitMultipleLogin=1\n");
        g_Settings.Load();
        // A copy by value, to be compared with the settings after Modify has changed them.
        const auto before = *g_Settings.Snapshot();
        CDlgAdvanced sheet;
        // The sheet is never shown; accept runs the checks of the pages directly, and result()
        // tells whether they let the values through.
        sheet.accept();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        g_Settings.Modify([&](SettingsData& data) { sheet.Store(data); });
        // Compares the whole structure, so a page that disturbs a setting it does not show fails
        // here as well.
        QVERIFY(*g_Settings.Snapshot() == before);
        QCOMPARE(g_Settings.Save(), 1);
        const auto doc = platform::IniFile::Read(m_home->IniPath());
        // The values are compared as text, so a number must be written back in the same form, such
        // as 2525 for the SMTP port.
        const std::vector<std::tuple<const char*, const char*, std::string>> expected{
            {"Mail", "PortSMTP", "2525"},
            {"Mail", "PortPOP3", "1110"},
            {"Mail", "AntiSpamRBL", "1"},
            {"Cache", "CacheTimeout", "15"},
            {"Log", "SaveLogs", "0"},
            {"Log", "LogPath", logFolder},
            {"Log", "RequestURL", "0"},
            {"Log", "PicInfo", "1"},
            {"Log", "SaveWebTitleEx", "1"},
            {"Log", "MaxLine", "500"},
            {"Log", "NewLogDaily", "0"},
            {"Log", "MaxSaveDays", "7"},
            {"Log", "SaveUserDataInterval", "5"},
            {"Log", "SaveUserData", "1"},
            {"System", "StartSocks4", "0"},
            {"System", "DisableExternalUser", "0"},
            {"System", "WebSitesCheckInternet", "a.test;b.test"},
            {"Networks", "ServerBindIPAddress", "127.0.0.1"},
            {"Networks", "SetSocksUdpIP", "1"},
            {"Networks", "SocksUdpIP", "127.0.0.2"},
            {"Networks", "RunAsInternetProxyServer", "1"},
            {"Networks", "HTTPXFORWARD", "1"},
            {"Networks", "LimitMultipleLogin", "1"},
        };
        // The default "?" appears in no expected value, so a key that was not written cannot pass.
        for (const auto& [section, key, value] : expected)
            QCOMPARE(doc.GetString(section, key, "?"), value);
    }

    void badValuesKeepThePageInFront_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("editId");
        QTest::addColumn<QString>("text");
        QTest::newRow("SMTP port not a number") << "DlgAdvMail" << 1091 << "25a";
        // 70000 is a valid integer but lies above 65535, the highest port. It must be refused with
        // the same message as text that is no number.
        QTest::newRow("POP3 port out of range") << "DlgAdvMail" << 1092 << "70000";
        QTest::newRow("maximum lines empty") << "DlgAdvLog" << 1158 << "";
        QTest::newRow("admin port not a number") << "DlgAdvOthers" << 1121 << "88x";
    }
    // Tries both ways off a page with a bad value, changing the tab and pressing OK, and expects
    // each to be refused with one message box.
    void badValuesKeepThePageInFront()
    {
        QFETCH(QString, page);
        QFETCH(int, editId);
        QFETCH(QString, text);
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgAdvanced sheet;
        auto* tabs = sheet.findChild<QTabWidget*>();
        sheet.ShowPage(page);
        Control<QLineEdit>(sheet.Page(page), editId)->setText(text);
        // Goes to the first tab, or to the second when the first is already in front, so the index
        // really changes and the check of the page being left has to run.
        tabs->setCurrentIndex(tabs->currentIndex() == 0 ? 1 : 0);
        // The sheet must have put the refused page back in front by the time setCurrentIndex
        // returns.
        QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(sheet.Page(page)));
        sheet.accept();
        // Rejected is also the result of a dialog that was never closed, so this shows that accept
        // did not go through.
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        // One box for the tab change and one for OK. Going back to the refused page must not bring
        // up a third.
        QCOMPARE(int(hooks.Boxes.size()), 2);
        QCOMPARE(hooks.Boxes[0].Text, QString("Please enter an integer."));
    }

    void dialPageOpenedAndConfirmed_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("web");
        // No entry is stored, so the first of the two listed, isp-a, becomes the selected one on
        // OK.
        QTest::newRow("empty entry takes the first")
            << "[Dial]\nWeb=1\n"
            << QStringList{"isp-a", "isp-b"} << "isp-a" << 1;
        // Only the switch is corrected, from 2 to 0; the stored entry isp-b is in the list and
        // stays.
        QTest::newRow("a web switch of 2 is off") << "[Dial]\nEntrySelected=isp-b\nWeb=2\n"
                                                  << QStringList{"isp-a", "isp-b"} << "isp-b" << 0;
        // The file has no Web key in this row and the next, so the expected 1 is the default.
        QTest::newRow("an entry no longer listed stays") << "[Dial]\nEntrySelected=old\n"
                                                         << QStringList{"isp-a"} << "old" << 1;
        // With an empty list the stored name is dropped, unlike in the row above, where one other
        // entry is listed and "old" survives.
        QTest::newRow("no entries") << "[Dial]\nEntrySelected=old\n" << QStringList{} << "" << 1;
    }
    void dialPageOpenedAndConfirmed()
    {
        QFETCH(QString, ini);
        QFETCH(QStringList, entries);
        QFETCH(QString, entry);
        QFETCH(int, web);
        RecordingHooks hooks;
        // The source is set before the sheet is built, so the dial page gets these names and not
        // those of the machine. The lambda holds a reference to the local list of entries.
        CDlgAdvDial::SetEntrySource([&] {
            std::vector<std::string> names;
            for (const QString& name : entries)
                names.push_back(name.toStdString());
            return names;
        });
        m_home->Write("Tarvixo.ini", ini.toStdString());
        g_Settings.Load();
        CDlgAdvanced sheet;
        sheet.accept();
        g_Settings.Modify([&](SettingsData& data) { sheet.Store(data); });
        // The source is global while its lambda refers to locals of this test, so it is taken back
        // before they go. This comes ahead of the comparisons because a failing QCOMPARE returns
        // from the function at once.
        CDlgAdvDial::SetEntrySource({});
        QCOMPARE(QString::fromStdString(g_Settings.Snapshot()->DialEntrySelected), entry);
        QCOMPARE(g_Settings.Snapshot()->DialWeb, web);
    }

    // A box that is disabled keeps its tick, and Store still writes that tick. Switching password
    // protection off therefore does not lose the choice for startup.
    void othersEnableRulesKeepValues()
    {
        m_home->Write("Tarvixo.ini", "[System]\nPasswordProtect=1\nPasswordProtectStartup=1\n");
        g_Settings.Load();
        CDlgAdvanced sheet;
        CAdvPage* page = sheet.Page("DlgAdvOthers");
        auto* startup = Control<QCheckBox>(page, 1109);
        QVERIFY(startup->isEnabled());
        // The click switches PasswordProtect off, which greys out the dependent startup box
        // without clearing it.
        Control<QCheckBox>(page, 1108)->click();
        QVERIFY(!startup->isEnabled());
        QVERIFY(startup->isChecked());
        QVERIFY(!Control<QLineEdit>(page, 1121)->isEnabled()); // remote admin off
        Control<QCheckBox>(page, 1125)->click();
        QVERIFY(Control<QLineEdit>(page, 1121)->isEnabled());
        SettingsData data = *g_Settings.Snapshot();
        sheet.Store(data);
        QCOMPARE(data.PasswordProtect, 0);
        // The startup value comes from a box that is disabled at this point.
        QCOMPARE(data.PasswordProtectStartup, 1);
        QCOMPARE(data.StartAdmin, 1);
    }

    void othersDownloadAndUpdateNowButtons()
    {
        RecordingHooks hooks;
        // The answer is set before the click because the box is answered inside click(), which
        // returns only afterwards.
        hooks.BoxAnswer = BOX_ANSWER_NO;
        g_Settings.Load();
        CDlgAdvanced sheet;
        CAdvPage* page = sheet.Page("DlgAdvOthers");
        auto* languages = Control<QComboBox>(page, 1092);
        const int count = languages->count();
        // Download answered No fetches nothing and keeps the list.
        Control<QPushButton>(page, 1112)->click();
        QCOMPARE(hooks.Boxes.size(), std::size_t{1});
        QCOMPARE(hooks.Boxes[0].Text, QStringLiteral("Do you want to update language?"));
        QCOMPARE(languages->count(), count);

        // Update Now: the updater, interactive, against the configured server only.
        Control<QPushButton>(page, 1111)->click();
        // back() is used because the box of the Download button is still the first in the list.
        QCOMPARE(hooks.Boxes.back().Text, QStringLiteral("No update server is set."));
        QVERIFY(hooks.UpdaterStarts.empty());
        // The address is written while the sheet is open and the settings are not loaded again, so
        // the button must look it up at each click.
        platform::IniFile::WriteProfileString(AppFile(GetExeBaseName() + ".ini"), "System",
                                              "UpdateUrl", "https://updates.test/check");
        Control<QPushButton>(page, 1111)->click();
        // The first click started nothing, so exactly one start is expected after two clicks.
        QCOMPARE(hooks.UpdaterStarts.size(), std::size_t{1});
        QCOMPARE(hooks.UpdaterStarts[0].Mode, 0);
        QCOMPARE(hooks.UpdaterStarts[0].ProductName, QStringLiteral("Tarvixo"));
        QCOMPARE(hooks.UpdaterStarts[0].UpdateUrl, QStringLiteral("https://updates.test/check"));
    }

    void languageSwitchesOnlyAtOk_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::newRow("OK") << true << "DEU";
        QTest::newRow("Cancel") << false << "ENU";
    }
    // Choosing a language in the list must change nothing by itself: accept applies the choice,
    // and reject leaves the current code alone.
    void languageSwitchesOnlyAtOk()
    {
        QFETCH(bool, ok);
        QFETCH(QString, code);
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgAdvanced sheet;
        auto* languages = Control<QComboBox>(sheet.Page("DlgAdvOthers"), 1092);
        // The place in the list follows the names and not the codes, so the selection below goes
        // by text.
        QCOMPARE(languages->itemText(0), QString("Deutsch")); // sorted
        languages->setCurrentIndex(languages->findText("Deutsch"));
        if (ok)
            sheet.accept();
        else
            sheet.reject();
        QCOMPARE(QString::fromStdString(GetCurrentLanguageCode()), code);
        // The language code is global, and the Cancel row expects ENU without setting it, so the
        // code is put back after the OK row.
        SetCurrentLanguageCode("ENU");
    }

    void buttonsReadCustomizeOkCancel()
    {
        g_Settings.Load();
        CDlgAdvanced sheet;
        sheet.show();
        // Visibility and positions mean something only once the window is shown and laid out, so
        // the test waits for that first.
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QStringList texts;
        // Starts at -1 so that a first button at x = 0 still counts as further right.
        int lastX = -1;
        for (const char* name : {"customizeButton", "okButton", "cancelButton"}) {
            auto* button = sheet.findChild<QPushButton*>(name);
            QVERIFY(button && button->isVisible());
            // x() is relative to the parent widget, so the order is proved only as long as the
            // three buttons share one parent.
            QVERIFY(button->x() > lastX);
            lastX = button->x();
            texts.append(button->text());
        }
        QCOMPARE(texts, (QStringList{"Customize", "OK", "Cancel"}));
        for (QPushButton* button : sheet.findChildren<QPushButton*>())
            QVERIFY(button->text() != "Apply");
        auto* tabs = sheet.findChild<QTabWidget*>();
        QStringList tabTexts;
        for (int i = 0; i < tabs->count(); ++i)
            tabTexts.append(tabs->tabText(i));
        QCOMPARE(tabTexts, (QStringList{"Dial-up", "Cache", "Cascading", "Log", "Mail", "Networks",
                                        "Others"}));
    }

    void idleMinutesAndSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");
        // Minutes are turned into seconds: 0.25 * 60 = 15, and 1.5 * 60 = 90 in the next row.
        QTest::newRow("a quarter minute") << "0.25" << 15;
        QTest::newRow("one and a half") << "1.5" << 90;
        QTest::newRow("not a number switches the limit off") << "abc" << 0;
        QTest::newRow("negative") << "-3" << 0;
        // 1e30 minutes do not fit an int, so the result has to be limited before the conversion,
        // which would otherwise be undefined.
        QTest::newRow("huge is bounded") << "1e30" << std::numeric_limits<int>::max();
    }
    void idleMinutesAndSeconds()
    {
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QCOMPARE(IdleSecondsFromText(text), seconds);
        // The way back, the same for each row: 90 / 60 gives "1.5", so a fraction of a minute
        // survives being shown and read again.
        QCOMPARE(IdleMinutesText(90), QString("1.5"));
    }

    void socksUdpAddressFollowsItsSwitch()
    {
        g_Settings.Load();
        CDlgAdvNetwork page;
        page.Load(*g_Settings.Snapshot());
        auto* box = Control<QCheckBox>(&page, 1126);
        auto* edit = Control<QLineEdit>(&page, 1094);
        // No settings file is written here, so the switch is off by default and the address starts
        // locked.
        QVERIFY(!edit->isEnabled());
        box->click();
        QVERIFY(edit->isEnabled());
    }

    void cacheFiguresOfTheEnginesFolder_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("fileKB");
        QTest::addColumn<QString>("shownMB");
        // 51200 KB / 1024 = 50 MB.
        QTest::newRow("configured folder, 50 MB") << true << 51200 << "50";
        // 1023 KB is just under 1 MB and shows as 0, so the figure is rounded down and not to the
        // nearest.
        QTest::newRow("configured folder, under one MB") << true << 1023 << "0";
        // The program folder's Cache also holds the 7 MB of the other file.
        QTest::newRow("none configured: the program folder's") << false << 3072 << "10";
    }
    void cacheFiguresOfTheEnginesFolder()
    {
        QFETCH(bool, configured);
        QFETCH(int, fileKB);
        QFETCH(QString, shownMB);
        // resize_file needs an existing file, so an empty one is written first and then stretched
        // to the size. That gives files of many megabytes without writing their contents.
        const auto putFile = [this](const std::string& path, std::uintmax_t kb) {
            m_home->Write(path, "");
            std::filesystem::resize_file(m_home->Path(path), kb * 1024);
        };
        // The program folder's Cache holds something else while another folder is configured.
        putFile("Cache/zz/other", 7 * 1024);
        // The configured folder has a space in its name, so the path must come through the
        // settings file whole. Without a configured folder the page is expected to fall back to
        // Cache, where 3072 KB and the other file's 7168 KB make 10 MB.
        const std::string folder = configured ? "Store/web cache" : "Cache";
        putFile(folder + "/ab/page", std::uintmax_t(fileKB));
        if (configured)
            m_home->Write("Tarvixo.ini", "[Cache]\nCacheFolder=" + m_home->Path(folder) + "\n");
        g_Settings.Load();
        CDlgAdvCache page;
        // The spy has to exist before Load starts the count, or it could not see the signal.
        QSignalSpy shown(&page, &CDlgAdvCache::FactsShown);
        page.Load(*g_Settings.Snapshot());
        // wait() counts only signals that arrive while it runs, so the figures must be delivered
        // through the event loop after Load has returned, not from inside Load.
        QVERIFY(shown.wait(5000));
        QCOMPARE(Control<QLineEdit>(&page, 1146)->text(),
                 QString::fromStdString(m_home->Path(folder)));
        QCOMPARE(Control<QLineEdit>(&page, 1147)->text(), shownMB);
        auto* spin = Control<QSpinBox>(&page, 1148);
        spin->setValue(0);
        // A step down at 0 must stay at 0, so the lowest value of the box is 0 and no negative
        // timeout can be entered.
        spin->stepDown();
        QCOMPARE(spin->value(), 0);
    }

    void alwaysLoadFromCacheIsWrittenBack()
    {
        g_Settings.Load();
        CDlgAdvCache page;
        page.Load(*g_Settings.Snapshot());
        auto* always = Control<QCheckBox>(&page, 1122);
        auto* spin = Control<QSpinBox>(&page, 1148);
        QVERIFY(!always->isChecked());
        QVERIFY(spin->isEnabled());
        always->setChecked(true);
        // When everything comes from the cache the timeout has no effect, so its box is locked
        // while the switch is on.
        QVERIFY(!spin->isEnabled());
        g_Settings.Modify([&](SettingsData& data) { page.Store(data); });
        QCOMPARE(g_Settings.Save(), 1);
        // Reads the file itself and not the settings in memory; the empty default differs from
        // both "0" and "1", so an unwritten key fails.
        QCOMPARE(platform::IniFile::Read(m_home->IniPath()).GetString("Cache", "LoadFromCache", ""),
                 std::string("1"));
        // The way back is tested too: the box opens again, and an explicit 0 must replace the
        // stored 1.
        always->setChecked(false);
        QVERIFY(spin->isEnabled());
        g_Settings.Modify([&](SettingsData& data) { page.Store(data); });
        QCOMPARE(g_Settings.Save(), 1);
        QCOMPARE(platform::IniFile::Read(m_home->IniPath()).GetString("Cache", "LoadFromCache", ""),
                 std::string("0"));
    }

    void logPageCarriesThePrivacyNote_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("note");
        QTest::newRow("English") << "ENU"
                                 << "Tarvixo can log every user's information. Please DON'T "
                                    "intercept user's mail without his/her permission.";
        QTest::newRow("German") << "DEU"
                                << "Tarvixo kann die Daten jedes Benutzers protokollieren. Bitte "
                                   "fangen Sie die E-Mails eines Benutzers NICHT ohne seine "
                                   "Zustimmung ab.";
    }
    void logPageCarriesThePrivacyNote()
    {
        QFETCH(QString, language);
        QFETCH(QString, note);
        RecordingHooks hooks;
        // The language is set before the sheet is built, so the labels are created with the texts
        // of that language.
        SetCurrentLanguageCode(language.toStdString());
        g_Settings.Load();
        CDlgAdvanced sheet;
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Only the page in front has visible labels, so the Log page must be brought up before
        // they are collected.
        sheet.ShowPage("DlgAdvLog");
        auto* page = sheet.findChild<CDlgAdvLog*>();
        QVERIFY(page);
        QStringList texts;
        // Hidden labels are left out, so the note has to be on display and not merely exist on the
        // page.
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible())
                texts << label->text();
        QVERIFY2(texts.contains(note), qPrintable(texts.join('\n')));
    }

    void chosenFolderGetsLogAppended_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a folder") << "/srv/proxy"
                                  << "/srv/proxy/Log";
        // The root already ends in a slash, so the result must be "/Log" and not "//Log".
        QTest::newRow("the root") << "/"
                                  << "/Log";
        // An empty choice stands for a cancelled folder dialog and must leave the edit as it was.
        QTest::newRow("cancelled") << ""
                                   << "unchanged";
    }
    void chosenFolderGetsLogAppended()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        RecordingHooks hooks;
        hooks.ChosenFolder = chosen;
        CDlgAdvLog page;
        auto* edit = Control<QLineEdit>(&page, 1126);
        edit->setText("unchanged");
        page.ChooseLogFolder();
        QCOMPARE(edit->text(), shown);
    }

    void clearLogsAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("left");
        // Names that start with "log" and end in ".txt" go, whatever their case, so
        // Log20250102.TXT is deleted too. The other text files in the folder stay.
        QTest::newRow("yes") << BOX_ANSWER_YES << QStringList{"data20250101.txt", "notes.txt"};
        // The names are listed in the order QStringList::sort gives, which puts capitals first, so
        // Log20250102.TXT precedes data20250101.txt.
        QTest::newRow("no") << BOX_ANSWER_NO
                            << QStringList{"Log20250102.TXT", "data20250101.txt", "log.txt",
                                           "log20250101.txt", "notes.txt"};
    }
    void clearLogsAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, left);
        RecordingHooks hooks;
        hooks.BoxAnswer = answer;
        for (const char* name :
             {"log.txt", "log20250101.txt", "Log20250102.TXT", "data20250101.txt", "notes.txt"})
            m_home->Write(std::string("Log/") + name, "x");
        g_Settings.Load();
        CDlgAdvLog page;
        page.ClearLogs();
        QCOMPARE(int(hooks.Boxes.size()), 1);
        // The second button must be the default, so that pressing Enter by reflex does not pick
        // the first.
        QVERIFY(hooks.Boxes[0].Flags & BOX_DEFAULT_SECOND);
        QStringList names;
        for (const auto& entry : std::filesystem::directory_iterator(m_home->Path("Log")))
            names.append(QString::fromStdString(entry.path().filename().string()));
        // directory_iterator gives entries in no fixed order, so they are sorted before the
        // comparison.
        names.sort();
        QCOMPARE(names, left);
    }

    void exportReplacesTheEarlierFile()
    {
        RecordingHooks hooks;
        // With daily logs off the name carries no date, so the export reads log.txt and writes
        // log.csv whatever day the test runs.
        m_home->Write("Tarvixo.ini", "[Log]\nNewLogDaily=0\n");
        g_Settings.Load();
        m_home->Write("Log/log.txt",
                      "00000002\r\n"
                      "127.0.0.1 - ann [17/Dec/2026:10:00:00 +0000] \"GET http://a.test/ "
                      "HTTP/1.1\" 200 512 \"HTTP\" \"Title\"\r\n"
                      "127.0.0.1 - bob [17/Dec/2026:10:00:01 +0000] \"GET http://b.test/ "
                      "HTTP/1.1\" 404 0 \"HTTP\" \"\"\r\n");
        CDlgAdvLog page;
        page.ExportTodaysLog();
        const auto first = std::filesystem::file_size(m_home->Path("Log/log.csv"));
        // The second log is far shorter than the first. If the export wrote over the old file
        // without emptying it, the end of the earlier records would remain behind the new line.
        m_home->Write("Log/log.txt", "00000000\r\n");
        page.ExportTodaysLog();
        QCOMPARE(m_home->Read("Log/log.csv"), std::string("\"00000000\"\r\n"));
        QVERIFY(std::filesystem::file_size(m_home->Path("Log/log.csv")) < first);
        // Both exports open something, and what they open is the log folder with a closing slash,
        // not the CSV file.
        QCOMPARE(hooks.Opened.size(), 2);
        QCOMPARE(hooks.Opened[0], QString::fromStdString(m_home->Path("Log")) + '/');
    }

    void flowStatsSavesThenShowsTheTraffic()
    {
        RecordingHooks hooks;
        g_Settings.Load();
        CDlgAdvLog page;
        QString shown;
        QStringList commandsWhenShown;
        // ShowFlowStats blocks while its modal window is open. The timer is therefore set
        // beforehand and fires in the window's own event loop, where it takes its notes and closes
        // the window so that the call can return. The captured locals are still alive then.
        QTimer::singleShot(0, [&] {
            QWidget* window = QApplication::activeModalWidget();
            QVERIFY(window);
            shown = window->metaObject()->className();
            // The list is copied while the window is up, which proves that SaveTraffic was sent
            // before the window appeared and not after it closed.
            commandsWhenShown = hooks.Engine->Calls;
            window->close();
        });
        page.ShowFlowStats();
        QCOMPARE(shown, QString("CDlgNetworkTraffic"));
        QCOMPARE(commandsWhenShown, QStringList{"SaveTraffic"});
    }

    void logLinesAsCsv_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("csv");
        // The size, 512 here, is read past and not exported, so nine fields come out: address, two
        // name fields, time, method, the rest of the request, status, kind and extra.
        QTest::newRow("full line")
            << "10.0.0.5 - ann [17/Dec/2026:10:00:00 +0100] \"GET http://a.test/ HTTP/1.1\" 200 "
               "512 \"HTTP\" \"Title\""
            << "\"10.0.0.5\",\"-\",\"ann\",\"17/Dec/2026:10:00:00 +0100\",\"GET\","
               "\"http://a.test/ HTTP/1.1\",\"200\",\"HTTP\",\"Title\"";
        QTest::newRow("counter line") << "00000012"
                                      << "\"00000012\"";
        QTest::newRow("empty extra")
            << "1.2.3.4 - - [1/Jan/2026:00:00:00 +0000] \"CONNECT x:443 HTTP/1.1\" 200 0 "
               "\"SSL\" \"\""
            << "\"1.2.3.4\",\"-\",\"-\",\"1/Jan/2026:00:00:00 +0000\",\"CONNECT\","
               "\"x:443 HTTP/1.1\",\"200\",\"SSL\",\"\"";
        // The extra runs to the last quote of the line, so quotes and commas inside it belong to
        // it: say "hi",x becomes "say ""hi"",x" in the CSV.
        QTest::newRow("quote in the extra is doubled")
            << "1.2.3.4 - u [t +0000] \"GET /a HTTP/1.0\" 200 1 \"HTTP\" \"say \"hi\",x\""
            << "\"1.2.3.4\",\"-\",\"u\",\"t +0000\",\"GET\",\"/a HTTP/1.0\",\"200\","
               "\"HTTP\",\"say \"\"hi\"\",x\"";
        // An empty csv column means that no record at all is expected, not an empty one.
        QTest::newRow("missing bracket") << "1.2.3.4 - u 17/Dec/2026 \"GET /\" 200"
                                         << "";
        QTest::newRow("cut after the status") << "1.2.3.4 - u [t] \"GET / HTTP/1.0\" 200"
                                              << "";
        QTest::newRow("no kind") << "1.2.3.4 - u [t] \"GET / HTTP/1.0\" 200 5"
                                 << "";
        // The kind is the last field a line must have. When the line ends there, the record is
        // still made, with an empty extra.
        QTest::newRow("ends after the kind")
            << "1.2.3.4 - u [t] \"GET / HTTP/1.0\" 200 5 \"HTTP\""
            << "\"1.2.3.4\",\"-\",\"u\",\"t\",\"GET\",\"/ HTTP/1.0\",\"200\",\"HTTP\",\"\"";
    }
    void logLinesAsCsv()
    {
        QFETCH(QString, line);
        QFETCH(QString, csv);
        const auto record = AccessLogLineToCsv(line.toStdString());
        // Checked before the text, so a refused line and a converted one cannot be confused; the
        // text is compared only when there is a record.
        QCOMPARE(record.has_value(), !csv.isEmpty());
        if (record)
            QCOMPARE(QString::fromStdString(*record), csv);
    }
};

// Supplies main() with the application object that widgets need. The moc output follows because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(DlgAdvancedTest)
#include "DlgAdvancedTest.moc"

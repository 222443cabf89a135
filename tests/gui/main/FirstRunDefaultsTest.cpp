// First-run defaults: the language from the user's locale, which stored versions count as
// older, and what a first run writes and tells the engine.
#include <QTest>

#include <memory>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/main/FirstRunDefaults.h"
#include "platform/IniFile.h"

class FirstRunDefaultsTest : public QObject {
    Q_OBJECT
private slots:
    // The territory decides between the two Chinese languages: zh_SG goes with zh_CN, while zh_HK
    // and zh_MO go with zh_TW. The other locales here, "C" included, give English.
    void languageFromLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("mainland China") << "zh_CN"
                                        << "ChineseGB";
        QTest::newRow("Singapore") << "zh_SG"
                                   << "ChineseGB";
        QTest::newRow("Taiwan") << "zh_TW"
                                << "ChineseBig5";
        QTest::newRow("Hong Kong") << "zh_HK"
                                   << "ChineseBig5";
        QTest::newRow("Macau") << "zh_MO"
                               << "ChineseBig5";
        QTest::newRow("German") << "de_DE"
                                << "English";
        QTest::newRow("US English") << "en_US"
                                    << "English";
        QTest::newRow("C locale") << "C"
                                  << "English";
    }
    void languageFromLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QCOMPARE(LanguageForLocale(QLocale(locale)), language);
    }

    // The stored text is measured against 8.0 number by number. Equal or higher is not older, so
    // 8.0.1 and 10.0 pass; a missing or unreadable version counts as older, like 7.5.
    void olderVersions_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("older");
        QTest::newRow("missing") << "" << true;
        QTest::newRow("7.5") << "7.5" << true;
        QTest::newRow("same") << "8.0" << false;
        QTest::newRow("8.0.1") << "8.0.1" << false;
        // Compared as text, "10.0" would sort before "8.0" and reset the user's language.
        QTest::newRow("newer two-digit version") << "10.0" << false;
        QTest::newRow("unreadable") << "abc" << true;
    }
    void olderVersions()
    {
        QFETCH(QString, stored);
        QFETCH(bool, older);
        QCOMPARE(IsOlderSettingsVersion(stored), older);
    }

    void firstRunWritesVersionAndLanguageAndTellsTheEngine()
    {
        GuiTestHome home;
        // The file starts with an older version and a language that differs from the one zh_TW
        // gives, so the checks can tell that both values were replaced.
        home.Write("Tarvixo.ini", "[System]\nVer=7.5\nLanguage=English\nNTService=0\n");
        g_Settings.SetAutostartSync(false);
        // Loaded first, so the settings in memory hold English when the defaults are applied. The
        // later checks need memory and file to change together.
        g_Settings.Load();
        RecordingHooks hooks;
        ApplyFirstRunDefaults(QLocale("zh_TW"));
        const std::string ini = home.IniPath();
        // Read straight from the file, because the settings in memory could be right without
        // anything having been written.
        QCOMPARE(platform::IniFile::GetProfileString(ini, "System", "Ver"), std::string("8.0"));
        QCOMPARE(platform::IniFile::GetProfileString(ini, "System", "Language"),
                 std::string("ChineseBig5"));
        QCOMPARE(g_Settings.Snapshot()->Language, std::string("ChineseBig5"));
        QCOMPARE(hooks.Engine->Calls, QStringList{"ReloadSettings"});
        // A later save of the loaded settings keeps the new language.
        g_Settings.Save();
        QCOMPARE(platform::IniFile::GetProfileString(ini, "System", "Language"),
                 std::string("ChineseBig5"));
    }
};

QTEST_MAIN(FirstRunDefaultsTest)
#include "FirstRunDefaultsTest.moc"

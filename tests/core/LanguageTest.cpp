// Translation through the language folder of a temporary program folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/Language.h"
#include "core/StringTable.h"
#include "core/SystemLanguage.h"
#include "platform/IniFile.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ENU and DEU are usable entries, with blanks around the German name and a file name in mixed
// case. Each of the others has one odd part: a name with quotes, a backslash or ".." after the
// last slash of the URL, or a URL without a slash.
const char* const g_List =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
    "  <LANG ITEM=\"ENU\" VALUE=\"English\" URL=\"https://h.example/l/enu.ini\"/>\n"
    "  <LANG ITEM=\"DEU\" VALUE=\"  Deutsch \" URL=\"https://h.example/l/German.INI\"/>\n"
    "  <LANG ITEM=\"XXX\" VALUE=\"x' or '1'='1\" URL=\"https://h.example/l/x.ini\"/>\n"
    "  <LANG ITEM=\"EVL\" VALUE=\"Evil\" URL=\"https://h.example/l/..\\evil.ini\"/>\n"
    "  <LANG ITEM=\"DOT\" VALUE=\"Dots\" URL=\"https://h.example/l/..\"/>\n"
    "  <LANG ITEM=\"NOS\" VALUE=\"No slash\" URL=\"nos.ini\"/>\n"
    "</root>\n";

// Gives each test an empty language folder of its own through the environment. The environment and
// the locale file path belong to the whole process, so these tests cannot run side by side in one
// process, and TearDown puts the variables back.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("TARVIXO_HOME");
        m_savedHome = home ? home : "";
        // Kept apart from the text, because an unset variable and an empty one must each be
        // restored as they were.
        m_hadHome = home != nullptr;
        const char* lcAll = std::getenv("LC_ALL");
        m_savedLcAll = lcAll ? lcAll : "";
        m_hadLcAll = lcAll != nullptr;
        std::string pattern = (fs::temp_directory_path() / "tarvixo-lang-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        fs::create_directory(Folder());
        ::setenv("TARVIXO_HOME", m_home.c_str(), 1);
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        // This file does not exist, so the language of the machine running the tests cannot
        // influence a result.
        SetSystemLocaleFileForTest((m_home / "no-default-locale").string());
    }
    void TearDown() override
    {
        SetSystemLocaleFileForTest("");
        if (m_hadHome)
            ::setenv("TARVIXO_HOME", m_savedHome.c_str(), 1);
        else
            ::unsetenv("TARVIXO_HOME");
        if (m_hadLcAll)
            ::setenv("LC_ALL", m_savedLcAll.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
        std::error_code error;
        fs::remove_all(m_home, error);
    }

    fs::path Folder() const { return m_home / "Language"; }
    void Choose(const std::string& code)
    {
        WriteText(Folder() / "Language.ini", "[Settings]\r\nLanguage=" + code + "\r\n");
    }
    std::string Choice() const
    {
        return platform::IniFile::GetProfileString((Folder() / "Language.ini").string(), "Settings",
                                                   "Language", "<none>");
    }
    // Works on copies, so a test can change the choice without touching the source folder.
    void CopyShippedFiles()
    {
        for (const char* name : {"Language.xml", "Language.ini", "enu.ini", "deu.ini"})
            fs::copy_file(fs::path(TARVIXO_SOURCE_DIR) / "Language" / name, Folder() / name,
                          fs::copy_options::overwrite_existing);
    }

    fs::path m_home;

private:
    std::string m_savedHome, m_savedLcAll;
    bool m_hadHome = false, m_hadLcAll = false;
};

TEST_F(LanguageTest, EmptyTextTouchesNoFile)
{
    // An empty text has to return before the language is determined, because the first real lookup
    // stores a choice in Language.ini, as the next test shows.
    EXPECT_EQ(Translate(""), "");
    EXPECT_FALSE(fs::exists(Folder() / "Language.ini"));
}

TEST_F(LanguageTest, WithoutListEverythingIsEnglish)
{
    EXPECT_EQ(Translate("Do you want to stop?"), "Do you want to stop?");
    EXPECT_EQ(Choice(), "ENU");
    // Without a list even an unlisted code gives the English file; with a list, an unlisted code
    // gives a name made from the code itself, such as fra.ini.
    EXPECT_EQ(GetLanguageFileName("DEU"), "enu.ini");
    std::vector<std::string> names;
    GetLanguageNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"English"});
    EXPECT_EQ(GetLanguageCodeByName("Deutsch"), "ENU");
    EXPECT_EQ(GetLanguageNameByCode("DEU"), "English");
    EXPECT_EQ(GetCurrentLanguageName(), "English");
}

TEST_F(LanguageTest, FirstChoiceFollowsTheSystemLanguage)
{
    WriteText(Folder() / "Language.xml", g_List);
    // The locale is turned into a code, and the code is taken if the list has it, otherwise ENU.
    // "C" names no language, so the system file is asked next and gives DEU; with "POSIX" there is
    // no such file and ENU remains.
    struct {
        const char* lcAll;
        const char* systemFile; // /etc/default/locale stand-in; nullptr = none
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", nullptr, "DEU"}, {"de_AT.UTF-8", nullptr, "ENU"}, // DEA is not listed
        {"ja_JP.UTF-8", nullptr, "ENU"}, {"C", "LANG=\"de_DE.UTF-8\"\n", "DEU"},
        {"POSIX", nullptr, "ENU"},
    };
    for (const auto& c : cases) {
        // A stored choice would win over the locale, so the one left by the previous case must go
        // first.
        fs::remove(Folder() / "Language.ini");
        ::setenv("LC_ALL", c.lcAll, 1);
        const fs::path systemFile = m_home / "default-locale";
        // Removed for each case, or the German file of the "C" case would still answer for
        // "POSIX".
        fs::remove(systemFile);
        if (c.systemFile)
            WriteText(systemFile, c.systemFile);
        SetSystemLocaleFileForTest(systemFile.string());
        EXPECT_EQ(GetCurrentLanguageCode(), c.expected) << c.lcAll;
        // The language found first is also stored, so later changes of the locale no longer
        // matter.
        EXPECT_EQ(Choice(), c.expected) << c.lcAll;
    }
    // The stored code is not in the list, and the locale set next would give DEU, so the answer
    // can come from nowhere but the stored choice.
    Choose("XYZ");
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(GetCurrentLanguageCode(), "XYZ") << "a stored choice is kept";
}

TEST_F(LanguageTest, LanguageFileNames)
{
    WriteText(Folder() / "Language.xml", g_List);
    // A listed code gives the part of its URL after the last '/', an unlisted one its own
    // lower-case form. Either must be a plain file name, as it is opened inside the language
    // folder; for EVL the part is "..\evil.ini", so the English file is used instead.
    struct {
        const char* code;
        const char* file;
    } cases[] = {
        {"DEU", "German.INI"},      // the URL's last segment, case kept
        {"FRA", "fra.ini"},         // unlisted: the code in lower case
        {"EVL", "enu.ini"},         // a backslash would leave the folder
        {"DOT", "enu.ini"},         // ".." is no file name
        {"NOS", "enu.ini"},         // a URL without '/'
        {"../../etc/x", "enu.ini"}, // an unlisted code that is a path
        {"a'b", "a'b.ini"},         // a quote: not listed, but a plain name
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetLanguageFileName(c.code), c.file) << c.code;
}

TEST_F(LanguageTest, NamesAndCodes)
{
    WriteText(Folder() / "Language.xml", g_List);
    std::vector<std::string> names;
    GetLanguageNames(names);
    // All six entries are listed, also those whose URL gives no usable file name.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[1], "Deutsch") << "blanks at both ends are removed";
    // Blanks are removed just for the list of names. The lookup by code returns the name as
    // stored, and the lookup by name below is given that same form.
    EXPECT_EQ(GetLanguageNameByCode("DEU"), "  Deutsch ");
    EXPECT_EQ(GetLanguageCodeByName("  Deutsch "), "DEU");
    EXPECT_EQ(GetLanguageCodeByName("deutsch"), "ENU") << "compared exactly";
    EXPECT_EQ(GetLanguageCodeByName("x' or '1'='1"), "ENU") << "a quote is never listed";
    EXPECT_EQ(GetLanguageNameByCode("QQQ"), "English");
    // Replaces the list after it was used: the next lookup must notice the new content and must
    // not go on with the old entries.
    WriteText(Folder() / "Language.xml", "<root><LANG ITEM=");
    EXPECT_EQ(GetLanguageNameByCode("DEU"), "English") << "an unparsable list";
}

TEST_F(LanguageTest, LookupRules)
{
    WriteText(Folder() / "Language.xml", g_List);
    Choose("DEU");
    // The file starts with a byte order mark, which must not hide the section name behind it. The
    // first key and its value hold backslash escapes as plain characters, not real line ends.
    WriteText(
        Folder() / "German.INI",
        "\xef\xbb\xbf[Language]\r\n"
        "Line one\\r\\nLine two=Zeile eins\\r\\nZeile zwei\r\n"
        "Cancel=Abbrechen\r\n"
        "Empty=\r\n"
        "a=b=c\r\n"
        "The account [%s] has been limited to %d connections.=Konto [%s]: %d Verbindungen.\r\n"
        "Auto disabled at %s=Gesperrt (%d)\r\n"
        "Quoted=\"  Text  \"\r\n");
    // Real line ends in the English text are turned into escapes to find the key, and escapes in
    // the result are turned back, also when the English text itself is returned. The line "a=b=c"
    // is split at its first '=', so its key is "a", and "a=b" finds nothing.
    struct {
        const char* english;
        const char* expected;
        const char* meaning;
    } cases[] = {
        {"Line one\r\nLine two", "Zeile eins\r\nZeile zwei", "CR LF through escapes"},
        {"cancel", "Abbrechen", "keys ignore case"},
        {"Empty", "Empty", "an empty value gives the English text"},
        {"Missing", "Missing", "a missing entry gives the English text"},
        {"a=b", "a=b", "a key with '=' has no entry"},
        {"one\\ntwo", "one\ntwo", "a literal backslash-n becomes a line feed"},
        {"Quoted", "  Text  ", "one pair of quotes is removed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translate(c.english), c.expected) << c.meaning;
    // The chosen language is still DEU here, so a code passed in has to take precedence over the
    // stored choice.
    EXPECT_EQ(TranslateTo("Cancel", "ENU"), "Cancel") << "English needs no file";
    EXPECT_EQ(TranslateTo("Cancel", ""), "Cancel");
    // Lookups in this file have just succeeded, so a translation kept from before would still
    // answer "Abbrechen".
    fs::remove(Folder() / "German.INI");
    EXPECT_EQ(Translate("Cancel"), "Cancel") << "a missing language file";
}

TEST_F(LanguageTest, FormatTextsKeepTheirConversions)
{
    WriteText(Folder() / "Language.xml", g_List);
    Choose("DEU");
    WriteText(Folder() / "German.INI",
              "[Language]\r\n"
              "The account [%s] has been limited to %d connections.=Konto [%s]: %d.\r\n"
              "Auto disabled at %s=Gesperrt (%d)\r\n"
              "Swap %s %d=Vertauscht %d %s\r\n"
              "Done 100%%=Fertig 100%%\r\n"
              "Extra %s=Mehr %s %s\r\n");
    // A translation is used only if it has the same conversions in the same order, since the
    // arguments are passed for the English text. "Swap" has the right ones in the wrong order,
    // "Extra" would read an argument nobody passed, and "%d" in place of "%s" would read a string
    // as a number.
    struct {
        const char* english;
        const char* expected;
    } cases[] = {
        {"The account [%s] has been limited to %d connections.", "Konto [%s]: %d."},
        {"Auto disabled at %s", "Auto disabled at %s"},
        {"Swap %s %d", "Swap %s %d"},
        {"Done 100%%", "Fertig 100%%"},
        {"Extra %s", "Extra %s"},
        {"Untranslated %s", "Untranslated %s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateFormat(c.english), c.expected) << c.english;
    // Flags, width, precision and size prefix belong to the conversion, while "%%" takes no
    // argument and is left out.
    EXPECT_EQ(FormatConversions("%I64u of %-5.2f%% %s"),
              (std::vector<std::string>{"%I64u", "%-5.2f", "%s"}));
}

TEST_F(LanguageTest, ShippedGermanFile)
{
    CopyShippedFiles();
    EXPECT_EQ(GetCurrentLanguageCode(), "ENU") << "LC_ALL is en_US";
    EXPECT_EQ(TranslateString(135), "Do you want to stop?");
    // The language has already been looked up as ENU above, so the new choice must take effect on
    // the next call.
    Choose("DEU");
    EXPECT_EQ(GetCurrentLanguageName(), "Deutsch");
    EXPECT_EQ(TranslateString(135), "Möchten Sie die Dienste anhalten?");
    // An unknown number gives an empty text, not an error.
    EXPECT_EQ(TranslateString(9999), "");
    EXPECT_EQ(TranslateFormat("The client is disabled by time schedule [%s]"),
              "Der Client ist durch den Zeitplan [%s] gesperrt");
    EXPECT_EQ(Translate("HOMEPAGE"), "HOMEPAGE") << "no home page of its own";
    // Every string-table text shown translated has an entry in both shipped files (the home
    // page key is for a language's own address, 133 is used untranslated).
    for (int id = 100; id < 200; ++id) {
        // Numbers without a text come back empty and are skipped, so the range may have gaps.
        const std::string_view english = GetStringTableText(id);
        if (english.empty() || id == 106 || id == 133)
            continue;
        // A missing entry falls back to the English text, so a result equal to it counts as
        // missing.
        EXPECT_NE(TranslateTo(english, "DEU"), english) << id;
        std::string value;
        // The English file is read directly with an empty default, because a lookup in English
        // returns its text without opening a file and would hide a missing entry.
        GetProfileStringUtf8("Language", english, "", value, 1024, (Folder() / "enu.ini").string());
        EXPECT_EQ(value, english) << id;
    }
}

TEST_F(LanguageTest, ProfileAccessInUtf8)
{
    const std::string file = (Folder() / "test.ini").string();
    // 400 characters of three bytes make 1200 bytes, more than the 1023 the first read below can
    // return. Cutting at 1023 bytes gives 1023 / 3 = 341 characters with none split.
    std::string longValue;
    for (int i = 0; i < 400; ++i)
        longValue += "\xe2\x82\xac"; // three bytes, one unit
    EXPECT_EQ(WriteProfileStringUtf8("S", "long", longValue, file), 400);
    std::string out;
    EXPECT_EQ(GetProfileStringUtf8("S", "long", "", out, 1024, file), 341)
        << "1023 bytes hold 341 whole characters";
    EXPECT_EQ(out.size(), 1023u);
    // The size counts units with one for the terminator, not bytes: 11 leaves room for 10
    // characters, which are 30 bytes here.
    EXPECT_EQ(GetProfileStringUtf8("S", "long", "", out, 11, file), 10);
    EXPECT_EQ(GetProfileStringUtf8("S", "none", "dflt", out, 1024, file), 4);
    EXPECT_EQ(out, "dflt");
    EXPECT_EQ(WriteProfileStringUtf8("S", "empty", "", file), 0);
    // Writing an empty value must keep the key, not delete it.
    EXPECT_TRUE(platform::IniFile::Read(file).HasKey("S", "empty")) << "an empty value is written";

    WriteProfileStringUtf8("T", "a", "1", file);
    WriteProfileStringUtf8("T", "bb", "22", file);
    std::vector<std::string> entries;
    // Each entry counts with its terminator: "a=1" takes 3 + 1 = 4 and "bb=22" takes 5 + 1 = 6.
    // With a size of 8 the second would need 10 in all, so it is left out whole instead of being
    // cut.
    EXPECT_EQ(GetProfileSectionUtf8("T", entries, 100, file), 4 + 6);
    EXPECT_EQ(entries, (std::vector<std::string>{"a=1", "bb=22"}));
    EXPECT_EQ(GetProfileSectionUtf8("T", entries, 8, file), 4) << "whole entries that fit";
}

TEST(SystemLanguageTest, LocaleTable)
{
    // The encoding and a modifier such as "@euro" are ignored, while the country can select a
    // variant: de_DE gives DEU but de_CH gives DES. Locales that name no known language give an
    // empty code, which leaves the fallback to the caller.
    struct {
        const char* locale;
        const char* code;
    } cases[] = {
        {"en_US.UTF-8", "ENU"},
        {"en_GB.UTF-8", "ENG"},
        {"en", "ENU"},
        {"de_DE.UTF-8@euro", "DEU"},
        {"de_CH", "DES"},
        {"fr_FR", "FRA"},
        {"es_ES.UTF-8", "ESN"},
        {"it_IT", "ITA"},
        {"ja_JP.eucJP", "JPN"},
        {"ko_KR", "KOR"},
        {"zh_CN.GB18030", "CHS"},
        {"zh_TW.UTF-8", "CHT"},
        {"ru_RU", "RUS"},
        {"pt_BR", "PTB"},
        {"pt_PT", "PTG"},
        {"nl_NL", "NLD"},
        {"pl_PL", "PLK"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
        {"xx_YY", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleToLanguageCode(c.locale), c.code) << c.locale;
}

} // namespace

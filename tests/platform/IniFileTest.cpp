#include "platform/IniFile.h"
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::IniDocument;
using platform::IniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarvixo-ini-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/Settings.ini";
    }
    void TearDown() override
    {
        platform::SetAtomicWriteFailureAfterForTest(-1);
        fs::remove_all(m_dir);
    }
    void WriteRaw(const std::string& bytes) { std::ofstream(m_path, std::ios::binary) << bytes; }
    std::string ReadRaw()
    {
        std::string data;
        EXPECT_EQ(platform::ReadWholeFile(m_path, data), 1);
        return data;
    }
    std::string m_dir;
    std::string m_path;
};

const char* const kSample = "; leading comment\n"
                            "[System]\n"
                            "Language = English \n"
                            "Quoted=\"  spaced  \"\n"
                            "Single='x'\n"
                            "Half=\"open\n"
                            ";Hidden=1\n"
                            "Expr=a=b\n"
                            "Dup=first\n"
                            "DUP=second\n"
                            "Password=  1598 \n"
                            "NoEquals\n"
                            "\n"
                            "[system]\n"
                            "Language=German\n"
                            "Other=only-in-second\n";

struct StringCase {
    const char* meaning;
    const char* section;
    const char* key;
    const char* expected;
};

TEST(IniDocumentRead, StringReadsFollowProfileRules)
{
    const IniDocument doc = IniDocument::Parse(kSample);
    const StringCase cases[] = {
        {"value trimmed", "System", "Language", "English"},
        {"names ignore case", "SYSTEM", "language", "English"},
        {"one pair of quotes removed, inside kept", "System", "Quoted", "  spaced  "},
        {"single quotes removed too", "System", "Single", "x"},
        {"unmatched quote kept", "System", "Half", "\"open"},
        {"comment line is no key", "System", ";Hidden", "default"},
        {"first '=' ends the key", "System", "Expr", "a=b"},
        {"first key wins", "System", "dup", "first"},
        {"line without '=' is no key", "System", "NoEquals", "default"},
        {"only the first section counts", "System", "Other", "default"},
        {"missing section", "Nowhere", "Language", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.GetString(c.section, c.key, "default"), c.expected) << c.meaning;
}

struct IntCase {
    const char* meaning;
    const char* value; // nullptr: key absent
    int expected;
};

TEST(IniDocumentRead, IntegerReadsWrapAndStopAtNonDigits)
{
    const IntCase cases[] = {
        {"plain", "808", 808},
        {"negative", "-1", -1},
        {"plus sign", "+7", 7},
        {"unsigned max wraps to -1", "4294967295", -1},
        {"past int max wraps", "2147483648", INT_MIN},
        {"stops at first non-digit", "12abc", 12},
        {"no digits reads 0", "abc", 0},
        {"empty value reads 0, not the default", "", 0},
        {"blanks around are trimmed", "  42  ", 42},
        {"quoted number", "\"17\"", 17},
        {"absent key gives the default", nullptr, 99},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string("[S]\n") + (c.value ? std::string("K=") + c.value + "\n" : "");
        EXPECT_EQ(IniDocument::Parse(text).GetInt("s", "k", 99), c.expected) << c.meaning;
    }
}

TEST(IniDocumentRead, PasswordKeyReadUntrimmedAndSectionLinesRaw)
{
    const IniDocument doc = IniDocument::Parse(kSample);
    EXPECT_EQ(doc.FindUntrimmed("system", "password").value(), "  1598 ");
    EXPECT_EQ(doc.Find("system", "password").value(), "1598");
    EXPECT_FALSE(doc.Find("system", "missing").has_value());

    const std::vector<std::string> expected = {"Language=English", "Quoted=\"  spaced  \"",
                                               "Single='x'",       "Half=\"open",
                                               "Expr=a=b",         "Dup=first",
                                               "DUP=second",       "Password=1598"};
    EXPECT_EQ(doc.GetSectionLines("SYSTEM"), expected);
    EXPECT_EQ(doc.GetSectionNames(), (std::vector<std::string>{"System", "system"}));
}

TEST(IniDocumentWrite, EditsKeepCommentsOrderAndUnknownSections)
{
    IniDocument doc = IniDocument::Parse("; keep me\r\n"
                                         "[ListWidth]\r\n"
                                         "Col1=80\r\n"
                                         "\r\n"
                                         "[Port]\r\n"
                                         "; ports\r\n"
                                         "http = 808\r\n"
                                         "Dup=1\r\n"
                                         "Dup=2\r\n"
                                         "\r\n"
                                         "[Old]\r\n"
                                         "x=1\r\n");
    doc.SetString("PORT", "HTTP", "8080"); // replaced in place, spelling of the key kept
    doc.SetInt("ListWidth", "Col2", -5);   // appended before the blank line
    doc.SetString("New", "Key", "");       // new section at the end, empty value written
    doc.DeleteKey("port", "dup");          // every copy goes
    doc.DeleteSection("old");
    doc.SetString("Port", "Evil", "1\n[System]\nPassword=x"); // cannot forge lines
    EXPECT_EQ(doc.Serialize(), "; keep me\n"
                               "[ListWidth]\n"
                               "Col1=80\n"
                               "Col2=-5\n"
                               "\n"
                               "[Port]\n"
                               "; ports\n"
                               "http=8080\n"
                               "Evil=1[System]Password=x\n"
                               "\n"
                               "[New]\n"
                               "Key=\n");
    EXPECT_FALSE(doc.HasSection("System"));
}

TEST(IniDocumentWrite, FirstSectionOfEmptyDocumentHasNoBlankLineBefore)
{
    IniDocument doc;
    doc.SetString("A", "k", "1");
    doc.SetString("B", "k", "2");
    EXPECT_EQ(doc.Serialize(), "[A]\nk=1\n\n[B]\nk=2\n");
}

TEST_F(IniFileTest, ByteOrderMarksAreRead)
{
    WriteRaw("\xEF\xBB\xBF[System]\nLanguage=Fran\xC3\xA7"
             "ais\n");
    EXPECT_EQ(IniFile::GetProfileString(m_path, "System", "Language"), "Fran\xC3\xA7"
                                                                       "ais");

    // UTF-16LE with its mark, CR LF line ends and a character outside the BMP.
    const std::u16string text = u"[System]\r\nLanguage=\u00e9t\u00e9 \U0001F600\r\nCount=3\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    WriteRaw(bytes);
    EXPECT_EQ(IniFile::GetProfileString(m_path, "system", "language"),
              "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(IniFile::GetProfileInt(m_path, "system", "count", 0), 3);
    // A write turns the file into UTF-8 without a mark.
    ASSERT_EQ(IniFile::WriteProfileString(m_path, "System", "Count", "4"), 1);
    EXPECT_EQ(ReadRaw(), "[System]\nLanguage=\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\nCount=4\n");
}

TEST_F(IniFileTest, WriteProfileStringKeepsOtherContentAndEmptyValueDeletes)
{
    WriteRaw("[ListWidth]\nCol=80\n[System]\nVersion=3\nLanguage=English\n");
    ASSERT_EQ(IniFile::WriteProfileString(m_path, "System", "Language", ""), 1);
    ASSERT_EQ(IniFile::WriteProfileString(m_path, "system", "AutoHide", "1"), 1);
    EXPECT_EQ(ReadRaw(), "[ListWidth]\nCol=80\n[System]\nVersion=3\nAutoHide=1\n");
    EXPECT_EQ(IniFile::GetProfileString(m_path, "System", "Language", "gone"), "gone");
}

TEST_F(IniFileTest, NewFileGetsModeAndExistingFileKeepsItsMode)
{
    ASSERT_EQ(IniFile::WriteProfileString(m_path, "A", "k", "1"), 1);
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(::chmod(m_path.c_str(), 0640), 0);
    ASSERT_EQ(IniFile::WriteProfileString(m_path, "A", "k", "2"), 1);
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the file and its hidden lock file remain in the folder (no temporary files).
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".Settings.ini.lock", "Settings.ini"}));
}

TEST_F(IniFileTest, EachSaveClearsTheOthersBitsThatTheCreationModeDoesNotGive)
{
    struct Case {
        const char* meaning;
        unsigned creationMode;
        unsigned before;
        unsigned after;
    } cases[] = {
        {"a secret left readable by all", 0600, 0644, 0640},
        {"a secret shared with its group", 0600, 0660, 0660},
        {"a secret open to everyone", 0600, 0666, 0660},
        {"a secret already private", 0600, 0600, 0600},
        {"a public file keeps what it gives", 0644, 0644, 0644},
    };
    for (const Case& c : cases) {
        std::ofstream(m_path) << "x";
        ASSERT_EQ(0, ::chmod(m_path.c_str(), c.before)) << c.meaning;
        struct stat before {};
        ASSERT_EQ(0, ::stat(m_path.c_str(), &before));
        ASSERT_EQ(1, platform::WriteFileAtomic(m_path, "y", c.creationMode)) << c.meaning;
        struct stat after {};
        ASSERT_EQ(0, ::stat(m_path.c_str(), &after));
        EXPECT_EQ(c.after, after.st_mode & 0777) << c.meaning;
        EXPECT_EQ(before.st_uid, after.st_uid) << c.meaning;
        EXPECT_EQ(before.st_gid, after.st_gid) << c.meaning;
    }
}

TEST_F(IniFileTest, TwoByteOrderMarksReadAsOneAndStaySoAcrossSaves)
{
    std::string utf16 = "\xFF\xFE\xFF\xFE";
    for (char c : std::string("[System]\r\nLanguage=English\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    struct Case {
        const char* meaning;
        std::string bytes;
        std::string savedMark;
    } cases[] = {
        {"two UTF-8 marks", "\xEF\xBB\xBF\xEF\xBB\xBF[System]\nLanguage=English\n", "\xEF\xBB\xBF"},
        {"two UTF-16 marks", utf16, ""},
    };
    for (const Case& c : cases) {
        WriteRaw(c.bytes);
        EXPECT_EQ("English", IniFile::GetProfileString(m_path, "System", "Language")) << c.meaning;
        for (int save = 1; save <= 3; ++save) {
            ASSERT_EQ(1,
                      IniFile::WriteProfileString(m_path, "System", "Count", std::to_string(save)));
            EXPECT_EQ("English", IniFile::GetProfileString(m_path, "System", "Language"))
                << c.meaning << ", save " << save;
            EXPECT_EQ(c.savedMark + "[System]\nLanguage=English\nCount=" + std::to_string(save) +
                          "\n",
                      ReadRaw())
                << c.meaning << ", save " << save;
        }
    }
}

TEST(IniDocumentWrite, WhatIsWrittenReadsBackTheSame)
{
    const char* const cases[] = {
        "[System]\nLanguage=English\n",
        "[System]\r\nValue=ends in a CR\r\r\n",
        "\rp\r\r",
        "[Head\r\r\nk=v\n",
    };
    for (const char* bytes : cases) {
        const std::string written = IniDocument::Parse(bytes).Serialize();
        EXPECT_EQ(written, IniDocument::Parse(written).Serialize()) << bytes;
    }
    IniDocument doc = IniDocument::Parse("[System]\nValue=cr\r\r\n");
    const std::string before = *doc.FindUntrimmed("System", "Value");
    for (int save = 0; save < 3; ++save)
        doc = IniDocument::Parse(doc.Serialize());
    EXPECT_EQ(before, *doc.FindUntrimmed("System", "Value"));
}

TEST_F(IniFileTest, StaleTemporariesOfOwnFilesAreRemoved)
{
    const auto make = [&](const std::string& name, bool old) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path) << "partial";
        if (old) {
            const auto then = fs::last_write_time(path) - std::chrono::hours(1);
            fs::last_write_time(path, then);
        }
    };
    make(".Settings.ini.a1B2c3", true);  // a save killed an hour ago
    make(".Settings.ini.Z9y8X7", false); // a save of another process under way
    make(".notes.txt.a1B2c3", true);     // not one of the program's files
    make(".Settings.ini.lock", true);    // the lock file beside it
    make("Settings.ini", true);
    const int removed = platform::RemoveStaleTemporaries(
        m_dir, [](std::string_view name) { return name == "Settings.ini"; });
    EXPECT_EQ(1, removed);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".Settings.ini.Z9y8X7", ".Settings.ini.lock",
                                        ".notes.txt.a1B2c3", "Settings.ini"}),
              names);
}

TEST_F(IniFileTest, FailureMidWriteLeavesPreviousFileIntact)
{
    const std::string before = "[System]\nPassword=598597\nLanguage=English\n";
    WriteRaw(before);
    platform::SetAtomicWriteFailureAfterForTest(10);
    EXPECT_EQ(IniFile::WriteProfileString(m_path, "System", "Language", "German"), 0);
    EXPECT_EQ(ReadRaw(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator{}), 2);

    platform::SetAtomicWriteFailureAfterForTest(-1);
    EXPECT_EQ(IniFile::WriteProfileString(m_path, "System", "Language", "German"), 1);
    EXPECT_EQ(IniFile::GetProfileString(m_path, "System", "Language"), "German");
}

TEST_F(IniFileTest, UnreadableExistingFileIsNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    WriteRaw("[System]\nLanguage=English\n");
    ASSERT_EQ(::chmod(m_path.c_str(), 0200), 0);
    EXPECT_EQ(IniFile::WriteProfileString(m_path, "System", "AutoHide", "1"), 0);
    ASSERT_EQ(::chmod(m_path.c_str(), 0600), 0);
    EXPECT_EQ(ReadRaw(), "[System]\nLanguage=English\n");
}

TEST_F(IniFileTest, TwoProcessesUpdatingDifferentKeysBothKeepTheirChanges)
{
    constexpr int kKeys = 60;
    auto writeKeys = [&](const char* prefix) {
        for (int i = 0; i < kKeys; ++i) {
            if (!IniFile::WriteProfileString(m_path, "Shared", prefix + std::to_string(i), "v"))
                return false;
        }
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(writeKeys("Child") ? 0 : 1);
    const bool parentOk = writeKeys("Parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(parentOk);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const IniDocument doc = IniFile::Read(m_path);
    EXPECT_EQ(doc.GetSectionLines("Shared").size(), 2u * kKeys);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_TRUE(doc.HasKey("Shared", "Child" + std::to_string(i))) << i;
        EXPECT_TRUE(doc.HasKey("Shared", "Parent" + std::to_string(i))) << i;
    }
}

} // namespace

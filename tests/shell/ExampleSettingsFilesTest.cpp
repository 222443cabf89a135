// The example files that the package carries hold every key the program reads and writes, at
// its default, and every key is described in docs/administration.md: a key added to the
// program without its example line or its documentation fails here.
#include "accounts/AccountsFile.h"
#include "accounts/IniKeyMap.h"
#include "core/SettingsFile.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using platform::IniDocument;
using Key = std::pair<std::string, std::string>; // section and key, lower case

// The packaged program folder: the defaults that depend on the folder are written for it.
constexpr const char* PACKAGED_FOLDER = "/opt/tarvixo";

std::string SourceFile(const std::string& name)
{
    std::string text;
    EXPECT_TRUE(platform::ReadWholeFile(std::string(TARVIXO_SOURCE_DIR) + "/" + name, text))
        << name;
    return text;
}

std::set<Key> Keys(const IniDocument& doc)
{
    std::set<Key> keys;
    for (const std::string& section : doc.GetSectionNames()) {
        for (const std::string& line : doc.GetSectionLines(section))
            keys.insert({ToLowerAscii(section), ToLowerAscii(line.substr(0, line.find('=')))});
    }
    return keys;
}

// The file as the program writes it after reading doc.
std::string SettingsAsWritten(const IniDocument& doc)
{
    SettingsData data;
    ReadSettingsDocument(doc, PACKAGED_FOLDER, data);
    StoredPasswords passwords;
    std::string error;
    EXPECT_TRUE(ScrambleSettingsPasswords(data, passwords, error)) << error;
    IniDocument written;
    WriteSettingsDocument(data, passwords, written);
    return written.Serialize();
}

// The part of docs/administration.md between its heading "## <file>" and the next "## ".
std::string DocumentationOf(const std::string& file)
{
    const std::string doc = SourceFile("docs/administration.md");
    const std::size_t start = doc.find("\n## " + file);
    EXPECT_NE(std::string::npos, start) << file;
    const std::size_t end = doc.find("\n## ", start + 1);
    return doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A key as the documentation names it: the numbered keys of a schedule by their first ("Mask3"
// as "Mask0"), the upstream keys of each kind by the WWW ones.
std::string DocumentedName(const std::string& section, std::string key)
{
    if (StartsWithNoCase(section, "Time") && !key.empty() && key.back() >= '1' && key.back() <= '9')
        key.back() = '0';
    if (EqualsNoCase(section, "CascadingProxy") && !StartsWithNoCase(key, "Cascading")) {
        for (const char* kind : {"SOCKS", "SMTP", "POP3", "OTHERS"}) {
            if (StartsWithNoCase(key, kind) && key.size() > std::string(kind).size())
                return "WWW" + key.substr(std::string(kind).size());
        }
    }
    return key;
}

void ExpectDocumented(const IniDocument& example, const std::string& file)
{
    // Compared without letter case, as the program reads keys.
    const std::string documentation = ToLowerAscii(DocumentationOf(file));
    for (const std::string& section : example.GetSectionNames()) {
        for (const std::string& line : example.GetSectionLines(section)) {
            const std::string key =
                ToLowerAscii(DocumentedName(section, line.substr(0, line.find('='))));
            // "`Key`", or "`[Section] Key`" in a table of several sections.
            const bool described = documentation.find("`" + key + "`") != std::string::npos ||
                                   documentation.find("] " + key + "`") != std::string::npos;
            EXPECT_TRUE(described) << file << " [" << section << "] " << key << " is not described";
        }
    }
}

TEST(ExampleSettingsFiles, TarvixoIniHoldsEveryKeyAtItsDefault)
{
    const IniDocument example = IniDocument::Parse(SourceFile("docs/Tarvixo.ini.example"));
    const IniDocument empty;
    // Every key that the program writes is in the example...
    const IniDocument defaults = IniDocument::Parse(SettingsAsWritten(empty));
    const std::set<Key> exampleKeys = Keys(example);
    for (const Key& key : Keys(defaults))
        EXPECT_TRUE(exampleKeys.count(key)) << "[" << key.first << "] " << key.second;
    // ... and every value of the example is the default.
    EXPECT_EQ(SettingsAsWritten(empty), SettingsAsWritten(example));

    // The example's other keys are read (a changed value changes what is written), or are
    // among those read only, or read by another part of the program.
    const std::set<Key> readElsewhere = {
        {"cache", "cachefolder"}, {"cache", "cachelimit"},  {"log", "showorgportformap"},
        {"token", "pop3"},        {"token", "ftp"},         {"token", "news"},
        {"system", "webcacheex"}, {"system", "ntuserauth"}, {"system", "ntdomain"}};
    const std::set<Key> written = Keys(defaults);
    for (const std::string& section : example.GetSectionNames()) {
        for (const std::string& line : example.GetSectionLines(section)) {
            const std::string name = line.substr(0, line.find('='));
            const Key key{ToLowerAscii(section), ToLowerAscii(name)};
            if (written.count(key) || readElsewhere.count(key))
                continue;
            // "600" is a number, a text and a scrambled password ("c") alike.
            IniDocument probe = example;
            probe.SetString(section, name, "600");
            EXPECT_TRUE(SettingsAsWritten(example) != SettingsAsWritten(probe))
                << "[" << section << "] " << name << " is not a key of the program";
        }
    }
    ExpectDocumented(example, "Tarvixo.ini");
}

TEST(ExampleSettingsFiles, AccInfoIniHoldsEveryKeyAtItsDefault)
{
    const std::string text = SourceFile("docs/AccInfo.ini.example");
    const IniDocument example = IniDocument::Parse(text);
    const IniDocument empty;
    IniKeyMap exampleMap;
    ASSERT_TRUE(exampleMap.ParseText(text));

    // Each section holds the keys that the program writes for it, read back as the defaults.
    const AccountRecord constructed; // one construction time for both readings
    AccountRecord fromExample = constructed;
    AccountRecord fromNothing = constructed;
    ReadUserSection(exampleMap, 1, 1, 1, fromExample);
    ReadUserSection(IniKeyMap(), 1, 1, 1, fromNothing);
    const auto written = [](const WebFilterRecord& filter, const TimeScheduleRecord& schedule,
                            const AccountRecord& account, int count) {
        std::string file;
        EXPECT_EQ(1, BuildAccountsFileText(0, 0, std::vector<WebFilterRecord>(count, filter),
                                           std::vector<TimeScheduleRecord>(count, schedule),
                                           std::vector<AccountRecord>(count, account), file));
        return file;
    };
    const std::string defaults =
        written(ReadFilterSection(empty, 1), ReadTimeSection(empty, 1), fromNothing, 1);
    EXPECT_EQ(defaults,
              written(ReadFilterSection(example, 1), ReadTimeSection(example, 1), fromExample, 1));
    EXPECT_EQ(Keys(IniDocument::Parse(defaults)), Keys(example));

    const AccountsFileSystem system = ReadAccountsFileSystem(example);
    const AccountsFileSystem none = ReadAccountsFileSystem(empty);
    EXPECT_EQ(std::make_tuple(none.AuthModel, none.AuthType, none.UserCount, none.TimeScheduleCount,
                              none.WebFilterCount),
              std::make_tuple(system.AuthModel, system.AuthType, system.UserCount,
                              system.TimeScheduleCount, system.WebFilterCount));
    ExpectDocumented(example, "AccInfo.ini");
}

} // namespace

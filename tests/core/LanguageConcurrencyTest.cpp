// Lookups on many threads while another thread switches the language back and forth: every
// result is one of the two texts, and the choice file is never left broken.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/Language.h"
#include "platform/IniFile.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(LanguageConcurrencyTest, TranslateWhileSwitching)
{
    // mkdtemp writes the generated name over the X characters, so the pattern must be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "tarvixo-langc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    const fs::path folder = home / "Language";
    fs::create_directory(folder);
    WriteText(folder / "Language.xml",
              "<root><LANG ITEM=\"ENU\" VALUE=\"English\" URL=\"x/enu.ini\"/>"
              "<LANG ITEM=\"DEU\" VALUE=\"Deutsch\" URL=\"x/deu.ini\"/></root>");
    WriteText(folder / "deu.ini", "[Language]\r\nCancel=Abbrechen\r\n");
    WriteText(folder / "Language.ini", "[Settings]\r\nLanguage=ENU\r\n");
    const char* oldHome = std::getenv("TARVIXO_HOME");
    // Copied now, because the setenv call below may invalidate the text that getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("TARVIXO_HOME", home.c_str(), 1); // before any thread starts

    std::atomic<int> unexpected{0};
    std::atomic<bool> switching{true};
    std::thread switcher([&] {
        const std::string choice = (folder / "Language.ini").string();
        // The first write stores DEU and the last one, with i = 199, stores ENU.
        for (int i = 0; i < 200; ++i)
            platform::IniFile::WriteProfileString(choice, "Settings", "Language",
                                                  i % 2 ? "ENU" : "DEU", 0644);
        switching = false;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            // At least 100 lookups, and more while the switcher still writes; the check at the end
            // of the body stops a reader after i = 5001, however slow the writer is.
            for (int i = 0; i < 100 || switching; ++i) {
                const std::string text = Translate("Cancel");
                // A half-written choice or language file would show up as some other text. The
                // readers just count, and the sum is checked after they have ended.
                if (text != "Cancel" && text != "Abbrechen")
                    ++unexpected;
                if (i > 5000)
                    break;
            }
        });
    }
    // All threads must have ended before the environment is changed back and the folder removed,
    // since lookups use both.
    switcher.join();
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(unexpected.load(), 0);
    const std::string code = GetCurrentLanguageCode();
    EXPECT_TRUE(code == "ENU" || code == "DEU") << code;

    if (oldHome)
        ::setenv("TARVIXO_HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("TARVIXO_HOME");
    // With an error code, a failed clean-up does not throw and fail the test.
    std::error_code error;
    fs::remove_all(home, error);
}

} // namespace

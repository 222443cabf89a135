/*
 * Checks the parts of an update: reading the description that offers it, deriving plain file and
 * product names, building the request address, and making the arguments that launch the updater.
 * UpdaterArguments percent-encodes the address into one argument, and UpdateRequestUrl decodes it
 * again and hangs the remaining arguments on it as a query. Between the two the arguments travel
 * as one joined command line, so the splitter is tested here too.
 */
#include "shell/Updater.h"

#include <gtest/gtest.h>

#include "shell/CommandLine.h"
#include "shell/UpdateDescription.h"
#include "shell/WinAppBasic.h"

TEST(UpdateDescription, ReadsTheEntryWithIdOne)
{
    // The entry with id 2 stands first, so the entry must be chosen by its id and not by its
    // place. The values "yes" and "Yes" show that letter case does not count.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Answer><QvUpdate><Config>
  <Config><id value="2"/><Update value="NO"/></Config>
  <Config><id value="1"/><Update value="yes"/><Silent value="Yes"/>
    <ProductName value="Tarvixo"/><PackageSize value="1234"/>
    <Info value="Faster.\nSafer. &lt;b&gt;"/><Url value="https://u.test/dl/setup.run"/></Config>
</Config></QvUpdate></Answer>)";
    const auto description = UpdateDescription::Parse(xml);
    ASSERT_TRUE(description);
    EXPECT_TRUE(description->UpdateOffered);
    EXPECT_TRUE(description->Forced);
    EXPECT_EQ("Tarvixo", description->ProductName);
    EXPECT_EQ(1234u, description->PackageSize);
    // In the raw string above, \n is a backslash and a letter; the parser turns the pair into a
    // line break, and the XML entities into angle brackets.
    EXPECT_EQ("Faster.\nSafer. <b>", description->Info);
    EXPECT_EQ("https://u.test/dl/setup.run", description->PackageUrl);
}

// Without an entry of id 1 there is no description at all; with one, a missing or malformed field
// falls back to its default. A size must be a number throughout: "12x" gives 0 and not 12, and
// "-5" gives 0 and does not wrap to a huge unsigned value.
TEST(UpdateDescription, MissingOrOddFieldsReadAsNotGiven)
{
    struct Case {
        const char* Xml;
        bool Found;
        bool Offered = false;
        std::uint64_t Size = 0;
    };
    const Case cases[] = {
        {"<QvUpdate><Config><Config><id value='2'/></Config></Config></QvUpdate>", false},
        {"not xml", false},
        {"<QvUpdate><Config><Config><id value='1'/></Config></Config></QvUpdate>", true, false, 0},
        {"<QvUpdate><Config><Config><id value='1'/><Update value='YES'/>"
         "<PackageSize value='12x'/></Config></Config></QvUpdate>",
         true, true, 0},
        {"<QvUpdate><Config><Config><id value='1'/><Update value='YES'/>"
         "<PackageSize value='-5'/></Config></Config></QvUpdate>",
         true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Xml);
        const auto description = UpdateDescription::Parse(c.Xml);
        // Stops the test on a mismatch, since the lines below read through the optional.
        ASSERT_EQ(c.Found, description.has_value());
        if (!description)
            continue;
        EXPECT_EQ(c.Offered, description->UpdateOffered);
        EXPECT_EQ(c.Size, description->PackageSize);
        EXPECT_FALSE(description->Forced);
    }
}

// The name is what follows the last slash once query and fragment are cut off. "." and ".." would
// name a folder and so give nothing, and backslashes are dropped, which turns a\..\b.run into the
// single name a..b.run.
TEST(UpdateDescription, PackageAndProductNamesArePlain)
{
    const std::pair<const char*, const char*> files[] = {
        {"https://u.test/dl/setup.run", "setup.run"},
        {"https://u.test/dl/setup.run?x=1#y", "setup.run"},
        {"https://u.test/dl/", ""},
        {"https://u.test/dl/..", ""},
        {"https://u.test/dl/.", ""},
        {"https://u.test/a\\..\\b.run", "a..b.run"},
        {"setup.run", "setup.run"},
    };
    for (const auto& [url, name] : files)
        EXPECT_EQ(name, PackageFileName(url)) << url;
    EXPECT_EQ("Tarvixo.Pro-2_x", SafeProductName("Tarvixo.Pro-2_x"));
    // The blank, the angle brackets and the slash are removed, not replaced, so the remaining
    // letters close up.
    EXPECT_EQ("Tarvixoscriptx", SafeProductName("Tarvixo <script>/x"));
}

TEST(Updater, RequestCarriesEveryArgumentButTheUrl)
{
    const std::vector<std::string> args = {"Tarvixo",
                                           "-Upgrade",
                                           "-UpdateUrl=https%3A%2F%2Fu.test%2Fcheck",
                                           "-Silent",
                                           "-CheckUpdate",
                                           "-ProductName=Tarvixo",
                                           "-ReleaseTime=2026-12-17+10%3A00%3A00"};
    // The program name is skipped and each other argument loses its dash. Only the address is
    // decoded; the release time stays encoded, since it goes into a query again.
    EXPECT_EQ("https://u.test/check?Upgrade&Silent&CheckUpdate&ProductName=Tarvixo&"
              "ReleaseTime=2026-12-17+10%3A00%3A00",
              UpdateRequestUrl(args));
    EXPECT_EQ("", UpdateRequestUrl({"Tarvixo", "-Upgrade", "-Silent"}));
    EXPECT_EQ(-1, RunUpdater({"Tarvixo"}));
    // The switch has to match as a whole: "-Upgradex" merely begins with it and is refused like a
    // missing one.
    EXPECT_EQ(-1, RunUpdater({"Tarvixo", "-Upgradex"}));
}

TEST(Updater, LaunchArgumentsFollowTheMode)
{
    const auto interactive =
        UpdaterArguments(UpdaterMode::Interactive, "Tarvixo", "https://u.test/c?a=b");
    ASSERT_EQ(4u, interactive.size());
    EXPECT_EQ("-Upgrade", interactive[0]);
    // The address's own '?' and '=' are encoded too, so they cannot be mistaken for the
    // argument's.
    EXPECT_EQ("-UpdateUrl=https%3A%2F%2Fu.test%2Fc%3Fa%3Db", interactive[1]);
    EXPECT_EQ("-ProductName=Tarvixo", interactive[2]);
    // A position of 0 means that the argument starts with this text; its value is the current time
    // and cannot be compared.
    EXPECT_EQ(0u, interactive[3].find("-ReleaseTime="));
    EXPECT_EQ(std::string::npos, interactive[3].find(' '));
    const auto check = UpdaterArguments(UpdaterMode::SilentCheck, "Tarvixo", "https://u.test/c");
    ASSERT_EQ(6u, check.size());
    EXPECT_EQ("-Silent", check[2]);
    EXPECT_EQ("-CheckUpdate", check[3]);
    // One more than the four interactive arguments, for -Silent; the silent check has six because
    // -CheckUpdate is added as well.
    EXPECT_EQ(5u, UpdaterArguments(UpdaterMode::Silent, "Tarvixo", "https://u.test/c").size());
    // The arguments survive the way the program joins and splits its command line.
    std::vector<std::string> joined{"Tarvixo"};
    joined.insert(joined.end(), check.begin(), check.end());
    // Filled only after joined has its final size, because these pointers lead into its strings
    // and growing the vector could move them. The seven entries come back as the six of check, so
    // joining leaves out the program name.
    std::vector<char*> argv;
    for (std::string& arg : joined)
        argv.push_back(arg.data());
    EXPECT_EQ(check, SplitCommandLine(JoinCommandLine(static_cast<int>(argv.size()), argv.data())));
}

// Blanks and tabs outside quotes separate arguments, and a run of them makes no empty one. A pair
// of quotes with nothing inside is still an argument.
TEST(CommandLineSplit, QuotesKeepBlanksInside)
{
    EXPECT_EQ((std::vector<std::string>{"-Upgrade", "a b", "c"}),
              SplitCommandLine("  -Upgrade \"a b\"\tc "));
    EXPECT_EQ((std::vector<std::string>{""}), SplitCommandLine("\"\""));
    EXPECT_TRUE(SplitCommandLine("   ").empty());
}

/*
 * Checks the text written into a systemd unit: how single words are quoted for ExecStart and
 * Environment, and when the whole unit carries an Environment line.
 */
#include <gtest/gtest.h>

#include "platform/SystemdUnit.h"

namespace {

// The environment form quotes the whole assignment, name included, so a blank in the value does
// not split it. A dollar is doubled only in the ExecStart form: /srv/$x becomes /srv/$$x there and
// stays as it is in the other.
TEST(SystemdUnitTest, WordsSurviveTheUnitFileParser)
{
    struct Case {
        const char* meaning;
        const char* text;
        const char* execArgument;
        const char* environment; // TARVIXO_HOME=text
    };
    const Case cases[] = {
        {"plain path", "/opt/tarvixo", "\"/opt/tarvixo\"", "\"TARVIXO_HOME=/opt/tarvixo\""},
        {"blank", "/srv/my proxy", "\"/srv/my proxy\"", "\"TARVIXO_HOME=/srv/my proxy\""},
        {"specifier sign doubled everywhere", "/srv/%h", "\"/srv/%%h\"",
         "\"TARVIXO_HOME=/srv/%%h\""},
        {"dollar doubled only where variables expand", "/srv/$x", "\"/srv/$$x\"",
         "\"TARVIXO_HOME=/srv/$x\""},
        {"quote and backslash escaped", "/srv/a\"b\\c", "\"/srv/a\\\"b\\\\c\"",
         "\"TARVIXO_HOME=/srv/a\\\"b\\\\c\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemdQuoteExecArgument(c.text), c.execArgument) << c.meaning;
        EXPECT_EQ(SystemdQuoteEnvironment("TARVIXO_HOME", c.text), c.environment) << c.meaning;
    }
}

TEST(SystemdUnitTest, ProgramFolderIsPassedOnOnlyWhenGiven)
{
    EXPECT_EQ(BuildServiceUnitText("/opt/tarvixo/Tarvixo", "Tarvixo").find("Environment="),
              std::string::npos);
    const std::string unit = BuildServiceUnitText("/opt/tarvixo/Tarvixo", "Tarvixo", "/srv/px");
    // The line breaks in the searched text pin Environment to a line of its own directly before
    // ExecStart.
    EXPECT_NE(unit.find("\nEnvironment=\"TARVIXO_HOME=/srv/px\"\nExecStart="), std::string::npos)
        << unit;
}

} // namespace

/*
 * Checks the two texts an autostart entry depends on: the program path as quoted in its Exec line,
 * and the path of the entry file itself. The second is worked out from environment variables,
 * which the test changes step by step, so the order of its lines matters.
 */
#include "platform/AutostartEntry.h"
#include "platform/EnvGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Exec values as they must appear in the file: quoted for the Exec rules, then escaped as a
// string value (so one literal backslash needs four).
TEST(AutostartEntryTest, ExecArgumentQuoting)
{
    // A dollar sign first becomes \$ under the Exec rules, then \\$ as a string value. A single
    // backslash doubles twice, from one to two to four.
    struct Case {
        const char* meaning;
        const char* path;
        const char* written;
    } cases[] = {
        {"plain path", "/opt/tarvixo/Tarvixo", "\"/opt/tarvixo/Tarvixo\""},
        {"blank", "/home/a b/Tarvixo", "\"/home/a b/Tarvixo\""},
        {"shell characters", "/x/$HOME`id`\"q", "\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\""},
        {"backslash needs four", "/x\\y", "\"/x\\\\\\\\y\""},
        {"percent is no field code", "/x/100%", "\"/x/100%%\""},
        {"line break cannot start a new key", "/x\nExec=evil", "\"/x\\nExec=evil\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        EXPECT_EQ(platform::QuoteDesktopExecArgument(c.path), c.written);
    }
}

TEST(AutostartEntryTest, EntryPathFollowsTheBaseDirectoryRules)
{
    EnvGuard xdg("XDG_CONFIG_HOME");
    EnvGuard home("HOME");
    setenv("HOME", "/home/u", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(platform::AutostartEntryPath(), "/cfg/autostart/Tarvixo.desktop");
    // The base directory rules accept absolute paths only, so a relative value counts as unset and
    // HOME decides.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(platform::AutostartEntryPath(), "/home/u/.config/autostart/Tarvixo.desktop");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::AutostartEntryPath(), "/home/u/.config/autostart/Tarvixo.desktop");
    unsetenv("HOME");
    // With neither variable there is no folder to name, and the result is empty rather than a path
    // from the root.
    EXPECT_EQ(platform::AutostartEntryPath(), "");
}

} // namespace

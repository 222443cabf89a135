/*
 * Keeps the desktop entry that starts the program at login. Each call works the path out afresh
 * from the environment through AutostartEntryPath, and an empty path makes the check, the creation
 * and the removal return 0. CreateAutostartEntry quotes the program path and leaves the
 * replacement of the file to WriteFileAtomic.
 */
#include "platform/AutostartEntry.h"

#include "platform/AtomicFile.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

constexpr const char* ENTRY_NAME = "Tarvixo.desktop";

std::string ConfigHome()
{
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        return xdg;
    }
    // A relative HOME is refused too; the empty result then means that there is no place for the
    // entry.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    return {};
}

} // namespace

std::string RunningProgramPath()
{
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string AutostartEntryPath()
{
    const std::string base = ConfigHome();
    if (base.empty()) {
        return {};
    }
    return base + "/autostart/" + ENTRY_NAME;
}

int AutostartEntryExists()
{
    const std::string path = AutostartEntryPath();
    if (path.empty()) {
        return 0;
    }
    std::error_code ec;
    // A folder of that name or an empty file counts as no entry.
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0
               ? 1
               : 0;
}

// The reader undoes the two layers in reverse, so their order matters. The argument /opt/a$b%
// first becomes "/opt/a\$b%%" with its quotes, then "/opt/a\\$b%%"; a single backslash ends up as
// four.
std::string QuoteDesktopExecArgument(std::string_view argument)
{
    // Quoting rule of the Exec key.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%'; // field codes start with '%'
        }
        quoted += c;
    }
    quoted += '"';
    // General string-value escapes, applied on top of the quoting.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c; break;
        }
    }
    return value;
}

int CreateAutostartEntry(const std::string& programPath)
{
    const std::string path = AutostartEntryPath();
    if (path.empty()) {
        return 0;
    }
    std::error_code ec;
    // The error is not looked at here: without the folder WriteFileAtomic cannot create its
    // temporary and returns 0.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tarvixo\n"
                             "Comment=LAN proxy server\n"
                             "Exec=" +
                             QuoteDesktopExecArgument(programPath) +
                             "\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(path, text, 0644);
}

int RemoveAutostartEntry()
{
    const std::string path = AutostartEntryPath();
    if (path.empty()) {
        return 0;
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // The outcome is judged by what is there afterwards, so removing an entry that never existed
    // returns 1.
    return std::filesystem::exists(path, ec) ? 0 : 1;
}

} // namespace platform

#include "core/ProgramHelpers.h"

#include "platform/ExecutablePath.h"
#include "platform/Process.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string GetAppDir()
{
    const char* home = std::getenv("TARVIXO_HOME");
    if (home && *home)
        return WithoutTrailingSlash(home);
    const std::string exe = platform::GetExecutablePath();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string AppFile(const std::string& relative)
{
    return (fs::path(GetAppDir()) / relative).string();
}

int RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, bool wait,
               bool visible)
{
    (void)visible; // there is no console window to hide
    return platform::SpawnProcess(argv, workingFolder.empty() ? GetAppDir() : workingFolder, wait);
}

int CreateDirectoryPath(const std::string& path)
{
    if (path.empty())
        return 0;
    const fs::path folder(WithoutTrailingSlash(path));
    std::error_code ec;
    // Any existing entry of that name counts, a file as well as a folder.
    if (fs::exists(fs::symlink_status(folder, ec)))
        return 1;
    fs::create_directories(folder, ec);
    if (ec)
        return 0;
    return fs::is_directory(folder, ec) ? 1 : 0;
}

std::string GetBuildTime() { return FormatBuildTime(__DATE__, __TIME__); }

std::string FormatBuildTime(const std::string& date, const std::string& time)
{
    // The compiler's date is "Mmm dd yyyy" with English month names, whatever the locale.
    std::istringstream in(date + " " + time);
    in.imbue(std::locale::classic());
    std::tm tm{};
    in >> std::get_time(&tm, "%b %d %Y %H:%M:%S");
    if (in.fail())
        return {};
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

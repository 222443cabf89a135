/*
 * Runs the updater as a separate process of the same executable and builds the command line that
 * starts it. LaunchUpdater passes the mode and server URL as arguments; RunUpdater recognises them
 * and hands over to a CUpdaterRun. That asks the server for a description, takes a lock on the
 * Update folder, downloads the package under a temporary name, checks its signature, renames it
 * and checks it once more before starting it. The fields for key, product name and package path
 * are filled on the way, so the helper methods depend on the order in Run.
 */
#include "shell/Updater.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "core/UrlCoding.h"
#include "platform/ExecutablePath.h"
#include "platform/FileLock.h"
#include "platform/HttpDownload.h"
#include "platform/IniFile.h"
#include "platform/NetworkConnected.h"
#include "platform/PackageSignature.h"
#include "platform/ProcessControl.h"
#include "shell/ConsoleUpdaterUi.h"
#include "shell/GuiInstanceLink.h"
#include "shell/NTService.h"
#include "shell/UpdateDescription.h"

namespace {

constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;
constexpr const char* SILENT_INSTALL_FLAG = "--silent";

// Empty until SetUpdaterUiFactory is called; CUpdaterRun then falls back to the console.
UpdaterUiFactory g_uiFactory;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    // Only text is lowered, so prefix has to be passed in lower case.
    return Lower(text.substr(0, prefix.size())) == prefix;
}

std::string SettingsFile() { return AppFile(GetExeBaseName() + ".ini"); }

// A download or package that is not kept; one that cannot be removed is left as it is.
void RemoveFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// One pass of the updater process.
class CUpdaterRun {
public:
    explicit CUpdaterRun(const std::vector<std::string>& args);
    int Run();

private:
    void Tell(const char* english);
    bool Ask();
    int DownloadedPackage(std::uint64_t expectedSize, bool showProgress, std::string& tempPath);
    // The detached signature "<package URL>.sig" verifies over the file.
    bool SignatureValid(const std::string& package);
    bool VerifyAndKeep(const std::string& downloaded);
    int VerifyAndRun(const std::string& package);
    bool SetNoticeInGui();
    IUpdaterUi& Ui();

    std::vector<std::string> m_args;
    bool m_silent = false;
    bool m_checkOnly = false;
    UpdateDescription m_description;
    std::string m_productName;
    std::string m_packagePath;
    std::string m_publicKey;
    std::unique_ptr<IUpdaterUi> m_ui;
};

CUpdaterRun::CUpdaterRun(const std::vector<std::string>& args) : m_args(args)
{
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Drops the leading dash, so "-Silent" is compared as "silent". An empty argument needs
        // the 0, because substr(1) on an empty string throws. Index 0 is the program itself and is
        // skipped.
        const std::string flag = Lower(args[i].substr(args[i].empty() ? 0 : 1));
        m_silent = m_silent || flag == "silent";
        m_checkOnly = m_checkOnly || flag == "checkupdate";
    }
}

// The user interface is made at its first use and then kept, so a run that neither tells nor asks
// anything creates none. A factory that returns null also leads to the console.
IUpdaterUi& CUpdaterRun::Ui()
{
    if (!m_ui && g_uiFactory)
        m_ui = g_uiFactory();
    if (!m_ui)
        m_ui = std::make_unique<CConsoleUpdaterUi>();
    return *m_ui;
}

void CUpdaterRun::Tell(const char* english)
{
    // Silent mode mutes messages only; Ask does not look at m_silent, its callers do.
    if (!m_silent)
        Ui().Message(Translate(english));
}

bool CUpdaterRun::Ask()
{
    std::string question = m_productName + " " + Translate("New version available. Upgrade now?");
    if (!m_description.Info.empty())
        question += "\n" + m_description.Info;
    return Ui().Ask(m_productName + " Update", question);
}

bool CUpdaterRun::SetNoticeInGui()
{
    return SendNoticeToRunningGuis(Translate(UPDATE_TEXT_NEW_VERSION));
}

// Downloads the package to a name of its own in the Update folder; the bytes written (0 on
// failure, when nothing is left behind).
int CUpdaterRun::DownloadedPackage(std::uint64_t expectedSize, bool showProgress,
                                   std::string& tempPath)
{
    // The process id and the suffix keep an unfinished download apart from m_packagePath, where
    // Run would take a file of the right size for a finished package.
    tempPath = m_packagePath + ".download-" + std::to_string(platform::CurrentProcessId());
    platform::DownloadOptions options;
    if (showProgress)
        options.Progress = Ui().OpenProgress(m_productName + " Update");
    const std::uint64_t written =
        platform::HttpDownloadToFile(m_description.PackageUrl, tempPath, options);
    if (showProgress)
        Ui().CloseProgress();
    // With 1000 bytes expected, a file of 900 is removed and the result is 0. An expected size of
    // 0 means unknown, and then any nonempty file passes. The result is 1 for success, not the
    // byte count.
    if (written == 0 || (expectedSize != 0 && written != expectedSize)) {
        RemoveFile(tempPath);
        return 0;
    }
    return 1;
}

// Checks a fresh download and puts it under the package's name; a package that fails is
// deleted.
bool CUpdaterRun::SignatureValid(const std::string& package)
{
    std::vector<char> signature;
    platform::HttpDownloadToBuffer(m_description.PackageUrl + ".sig", signature,
                                   MAX_SIGNATURE_BYTES);
    return platform::VerifyFileSignature(package, std::string(signature.begin(), signature.end()),
                                         m_publicKey);
}

// Renames only after the signature has verified, so a download that fails the check never gets the
// package's name. Both names lie in the same folder, and the rename replaces an older package of
// that name. A failed rename also deletes the download, but without a message.
bool CUpdaterRun::VerifyAndKeep(const std::string& downloaded)
{
    const bool valid = SignatureValid(downloaded);
    if (!valid || std::rename(downloaded.c_str(), m_packagePath.c_str()) != 0) {
        RemoveFile(downloaded);
        if (!valid)
            Tell("The update package failed its signature check and was deleted.");
        return false;
    }
    return true;
}

// The package is checked again right before it runs (it may have lain in the folder since an
// earlier run), then started by this exact path while the update lock is held.
int CUpdaterRun::VerifyAndRun(const std::string& package)
{
    if (!SignatureValid(package)) {
        RemoveFile(package);
        Tell("The update package failed its signature check and was deleted.");
        return 1;
    }
    std::error_code ignored;
    // This replaces the whole mode with read, write and execute for the owner alone; the package
    // cannot be started without the execute bit. An error here is ignored, and the start is still
    // tried.
    std::filesystem::permissions(package, std::filesystem::perms::owner_all, ignored);
    std::vector<std::string> argv{package};
    if (m_description.Forced)
        argv.push_back(SILENT_INSTALL_FLAG);
    RunProgram(argv, GetAppDir(), false, false);
    // The result is 1 whether or not the package could be started.
    return 1;
}

// Returns 0 when the run ends before it holds the lock: no server, no network, no update, no key
// or a busy folder. After that it returns 1, also when the user declines or the package is
// rejected, so 1 does not mean that something was installed.
int CUpdaterRun::Run()
{
    const std::string requestUrl = UpdateRequestUrl(m_args);
    if (requestUrl.empty()) {
        Tell(UPDATE_TEXT_NO_SERVER);
        return 0;
    }
    if (!platform::HasDefaultRoute()) {
        Tell("Network connection failed!");
        return 0;
    }
    const std::string text = platform::HttpDownloadToString(requestUrl);
    if (text.empty()) {
        Tell("Network connection failed!");
        return 0;
    }
    const std::optional<UpdateDescription> description = UpdateDescription::Parse(text);
    if (!description) {
        Tell("Already update to date!");
        return 0;
    }
    m_description = *description;
    if (!m_description.UpdateOffered) {
        Tell("Already up to date!");
        return 0;
    }
    // With AutoUpdate at anything but 1, an update that is not forced ends here without a message;
    // a missing setting counts as 1.
    if (!m_description.Forced &&
        platform::IniFile::GetProfileInt(SettingsFile(), "System", "AutoUpdate", 1) != 1)
        return 0;
    m_publicKey =
        platform::IniFile::GetProfileString(SettingsFile(), "System", "UpdatePublicKey", "");
    // Checked before the folder is created and anything is downloaded, since no package could pass
    // SignatureValid without a usable key.
    if (!platform::IsUsablePublicKey(m_publicKey)) {
        Tell("Updates are refused: no key to check update packages is set.");
        return 0;
    }
    m_productName = SafeProductName(m_description.ProductName);
    // The name comes from the server's answer. PackageFileName leaves no '/' in it and rejects
    // "..", so m_packagePath stays directly inside the Update folder.
    const std::string fileName = PackageFileName(m_description.PackageUrl);
    const std::string folder = AppFile("Update");
    if (fileName.empty() || !CreateDirectoryPath(folder)) {
        Tell("Operation failure!");
        return 0;
    }
    m_packagePath = folder + "/" + fileName;

    // Held on every path until the process ends: no other updater touches the folder while
    // this one downloads, checks and starts a package.
    platform::CFileLock lock;
    // The lock file lies in the Update folder, which is why the folder is created first.
    switch (lock.TryAcquire(folder + "/.lock")) {
    case platform::CFileLock::Result::Acquired: break;
    case platform::CFileLock::Result::HeldByOther:
        Tell("Another update processing running, please wait for it to finish.");
        return 0;
    case platform::CFileLock::Result::Failed: Tell("Operation failure!"); return 0;
    }

    const bool forced = m_description.Forced;
    const std::uint64_t size = m_description.PackageSize;
    std::string downloaded;
    if (size != 0) {
        std::error_code error;
        // A kept package is recognised by name and exact size alone; its content is judged later
        // by the signature check in VerifyAndRun.
        const bool already = std::filesystem::is_regular_file(m_packagePath, error) &&
                             std::filesystem::file_size(m_packagePath, error) == size;
        if (!already) {
            // An interactive run asks before the download, so that a refusal costs no traffic.
            if (!m_silent && !Ask())
                return 1;
            if (!DownloadedPackage(size, !m_silent, downloaded) || !VerifyAndKeep(downloaded))
                return 1;
        }
        if (!forced) {
            // When the notice reports success, the run stops here and the package stays in the
            // folder, where a later run finds it by its size.
            if (m_checkOnly && SetNoticeInGui())
                return 1;
            // Asks those who were not asked above: silent runs, and runs that found the package
            // already there. An update that is not forced is thus confirmed once, either before or
            // after the download.
            if ((m_silent || already) && !Ask())
                return 1;
        }
        return VerifyAndRun(m_packagePath);
    }

    // Without a size a kept package cannot be recognised, so this path downloads each time and
    // puts the notice and the question before the download.
    if (!forced) {
        if (m_checkOnly && SetNoticeInGui())
            return 1;
        if (!Ask())
            return 1;
    }
    if (!DownloadedPackage(0, !forced, downloaded)) {
        if (!forced)
            Tell("Network connection failed!");
        return 1;
    }
    if (!VerifyAndKeep(downloaded))
        return 1;
    return VerifyAndRun(m_packagePath);
}

} // namespace

std::vector<std::string> UpdaterArguments(UpdaterMode mode, const std::string& productName,
                                          const std::string& updateUrl)
{
    // "-Upgrade" has to stay first, because RunUpdater looks for it at index 1. The URL is encoded
    // so that its own '?' and '&' survive; UpdateRequestUrl decodes it.
    std::vector<std::string> args{"-Upgrade", "-UpdateUrl=" + UrlEncode(updateUrl)};
    if (mode != UpdaterMode::Interactive)
        args.push_back("-Silent");
    // A silent check carries both flags, "-Silent" from above and "-CheckUpdate".
    if (mode == UpdaterMode::SilentCheck)
        args.push_back("-CheckUpdate");
    args.push_back("-ProductName=" + productName);
    args.push_back("-ReleaseTime=" + UrlEncode(GetBuildTime()));
    return args;
}

bool LaunchUpdater(UpdaterMode mode, const std::string& productName, const std::string& updateUrl)
{
    if (updateUrl.empty())
        return false;
    // The program starts itself: argv[0] is its own path, and the updater arguments follow.
    std::vector<std::string> argv{platform::GetExecutablePath()};
    for (std::string& arg : UpdaterArguments(mode, productName, updateUrl))
        argv.push_back(std::move(arg));
    return RunProgram(argv, GetAppDir(), false, true) == 1;
}

std::string UpdateRequestUrl(const std::vector<std::string>& args)
{
    std::string url;
    std::string query;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (StartsWithNoCase(args[i], "-updateurl=")) {
            // 11 is the length of "-updateurl=". This argument says where to ask and is kept out
            // of the query.
            url = UrlDecode(args[i].substr(11));
            continue;
        }
        // The other arguments become the query without their dashes: "-Upgrade" and "-Silent" give
        // "Upgrade&Silent" once the last '&' is removed below.
        if (!args[i].empty())
            query += args[i].substr(1) + "&";
    }
    if (url.empty())
        return {};
    if (!query.empty())
        query.pop_back();
    return url + "?" + query;
}

int RunUpdater(const std::vector<std::string>& args)
{
    // The answer -1 tells the caller that this is not an updater start, as distinct from the 0 and
    // 1 of Run.
    if (args.size() < 2 || Lower(args[1]) != "-upgrade")
        return -1;
    CUpdaterRun run(args);
    return run.Run();
}

// Has to be called before RunUpdater first needs the user interface, since a run keeps the one it
// has made.
void SetUpdaterUiFactory(UpdaterUiFactory factory) { g_uiFactory = std::move(factory); }

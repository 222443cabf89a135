/*
 * Gives a system group access to the program folder and the files in it that are shared, and can
 * take the group away again. Sharing first makes sure the group exists, then creates the control
 * secret, then sets group and mode path by path. It goes on after a failed path and reports the
 * failure at the end. The same list of file names drives both the sharing and the list of paths
 * that CServiceInstallUndo records. The advice functions serve a user whose access to the secret
 * is refused.
 */
#include "shell/SharedProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/ControlAuth.h"
#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/GroupAccess.h"

namespace {

constexpr unsigned FOLDER_MODE = 02775;
constexpr unsigned FILE_MODE = 0660;
constexpr unsigned LANGUAGE_CHOICE_MODE = 0664;
constexpr const char* ACCESS_ADVICE =
    "You may not read %s, which proves this program to the Tarvixo service, so this window "
    "cannot control it.\nAsk an administrator to add you to the group \"%s\" (for example: "
    "sudo adduser $USER %s), then log out and in again.";

constexpr const char* SHARED_FILES[] = {"Tarvixo.ini", "AccInfo.ini", "LeftTime.ini",
                                        CONTROL_SECRET_FILE};

// The program that adds (removes) a group: the one the variable names, else the system's, but
// only for an install into the system's own unit folder; an install into another (tests) adds
// and removes no system group.
std::string GroupCommand(const char* variable, const char* systemTool)
{
    const char* tool = std::getenv(variable);
    // A variable that is set but empty counts as not set.
    if (tool && *tool)
        return tool;
    const char* units = std::getenv("TARVIXO_SYSTEMD_UNIT_DIR");
    return units && *units ? std::string() : std::string(systemTool);
}

std::string GroupAddCommand() { return GroupCommand("TARVIXO_GROUPADD", "groupadd"); }

bool EnsureGroup(const std::string& group, unsigned& gid)
{
    if (platform::FindGroupId(group, gid))
        return true;
    const std::string command = GroupAddCommand();
    if (command.empty())
        return false;
    RunProgram({command, "--system", group}, "/", true, false);
    // The exit code of the command is not used: the second lookup decides, and it also fills gid
    // for the caller.
    return platform::FindGroupId(group, gid);
}

bool ShareFile(const std::string& path, unsigned gid, unsigned mode)
{
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing counts as existing
    // and is not replaced by an empty file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)) &&
        !platform::WriteFileAtomic(path, "", mode))
        return false;
    return platform::SetGroupAndMode(path, gid, mode);
}

} // namespace

int ShareProgramFolderWithGroup(const std::string& folder, const std::string& group)
{
    unsigned gid = 0;
    if (!EnsureGroup(group, gid))
        return 0;
    std::string secret;
    // This has to come before the loop: ShareFile would otherwise create the missing secret file
    // empty.
    LoadOrCreateControlSecret(folder, secret);
    bool ok = platform::SetGroupAndMode(folder, gid, FOLDER_MODE);
    // The call stands before "&& ok", so the remaining files are still shared after one has
    // failed.
    for (const char* name : SHARED_FILES)
        ok = ShareFile(folder + "/" + name, gid, FILE_MODE) && ok;
    const std::string languages = folder + "/Language";
    std::error_code error;
    if (std::filesystem::is_directory(languages, error)) {
        ok = platform::SetGroupAndMode(languages, gid, FOLDER_MODE) && ok;
        ok = ShareFile(languages + "/Language.ini", gid, LANGUAGE_CHOICE_MODE) && ok;
    }
    return ok ? 1 : 0;
}

// Has to name each path that the sharing changes: CServiceInstallUndo records this list, and a
// changed path left out of it would not be put back.
std::vector<std::string> SharedProgramFolderPaths(const std::string& folder)
{
    std::vector<std::string> paths{folder};
    for (const char* name : SHARED_FILES)
        paths.push_back(folder + "/" + name);
    paths.push_back(folder + "/Language");
    paths.push_back(folder + "/Language/Language.ini");
    return paths;
}

int RemoveSharedGroup(const std::string& group)
{
    unsigned gid = 0;
    // A group that does not exist is already the wanted result, so this is a success even when no
    // command is available.
    if (!platform::FindGroupId(group, gid))
        return 1;
    const std::string command = GroupCommand("TARVIXO_GROUPDEL", "groupdel");
    if (!command.empty())
        RunProgram({command, group}, "/", true, false);
    return platform::FindGroupId(group, gid) ? 0 : 1;
}

std::string ControlSecretAccessAdvice(const std::string& folder)
{
    const std::string path = folder + "/" + CONTROL_SECRET_FILE;
    const int error = platform::ReadAccessError(path);
    // Only a refused permission leads to advice; other errors, such as a missing file, give an
    // empty text because joining the group would not cure them.
    if (error != EACCES && error != EPERM)
        return {};
    return FormatControlSecretAdvice(path);
}

std::string FormatControlSecretAdvice(const std::string& secretPath)
{
    // One translatable text; the path and the group are put in afterwards.
    std::string advice = TranslateFormat(ACCESS_ADVICE);
    std::size_t from = 0;
    for (const std::string& value :
         {secretPath, std::string(ADMIN_GROUP), std::string(ADMIN_GROUP)}) {
        const std::size_t at = advice.find("%s", from);
        // A translation with fewer than three "%s" simply takes fewer values, in the order path,
        // group, group.
        if (at == std::string::npos)
            break;
        advice.replace(at, 2, value);
        from = at + value.size(); // a "%s" inside the path stays as it is
    }
    return advice;
}

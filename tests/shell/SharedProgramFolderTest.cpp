// Sharing the program folder with the administrators' group, and the advice for a user who
// may not read the control secret.
#include "shell/SharedProgramFolder.h"
#include "core/TempHome.h"
#include "platform/GroupAccess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. The structure starts
// zeroed: a path that does not exist shows mode 0, which no check here expects.
struct stat Info(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

TEST(SharedProgramFolder, FolderAndFilesBelongToTheGroup)
{
    unsigned gid = 0;
    ASSERT_TRUE(platform::FindGroupId("users", gid)) << "the group users exists on Debian";
    TempHome home;
    home.Write("Tarvixo.ini", "[System]\nNTService=1\n");
    home.Write("Language/Language.ini", "[Settings]\nLanguage=DEU\n");
    ASSERT_EQ(1, ShareProgramFolderWithGroup(home.Dir(), "users"));
    struct Row {
        const char* path;
        unsigned mode;
    } rows[] = {{"", 02775},
                {"Tarvixo.ini", 0660},
                {"AccInfo.ini", 0660},
                {"LeftTime.ini", 0660},
                {"Control.key", 0660},
                {"Language", 02775},
                {"Language/Language.ini", 0664}};
    // The empty path is the folder itself. AccInfo.ini, LeftTime.ini and Control.key were not
    // written above, so sharing has to create them. The 02000 bit on the folders makes files
    // created there later take the folder's group.
    for (const Row& row : rows) {
        const struct stat info = Info(home.Path(row.path));
        EXPECT_EQ(gid, info.st_gid) << row.path;
        // The mask drops the file type bits and keeps the permissions with the setgid bit: a
        // folder's 042775 becomes 02775.
        EXPECT_EQ(row.mode, info.st_mode & 07777) << row.path;
    }
    // Kept contents; the secret was made.
    EXPECT_EQ("[System]\nNTService=1\n", home.Read("Tarvixo.ini"));
    // 64 characters and a line end, the same shape as the key written in the advice test below.
    EXPECT_EQ(65u, home.Read("Control.key").size());
}

TEST(SharedProgramFolder, MissingGroupThatCannotBeMadeChangesNothing)
{
    TempHome home;
    home.Write("Tarvixo.ini", "x");
    ::chmod(home.Path("Tarvixo.ini").c_str(), 0600);
    // /bin/false does nothing and exits with a failure, which stands for a group that cannot be
    // added. Each variable is unset after its call, so the second call meets only its own
    // condition.
    setenv("TARVIXO_GROUPADD", "/bin/false", 1);
    EXPECT_EQ(0, ShareProgramFolderWithGroup(home.Dir(), "tarvixo-test-no-such-group"));
    unsetenv("TARVIXO_GROUPADD");
    // An install for tests (its own unit folder) adds no group to the machine.
    setenv("TARVIXO_SYSTEMD_UNIT_DIR", home.Path("units").c_str(), 1);
    EXPECT_EQ(0, ShareProgramFolderWithGroup(home.Dir(), "tarvixo-test-no-such-group"));
    unsetenv("TARVIXO_SYSTEMD_UNIT_DIR");
    unsigned gid = 0;
    EXPECT_FALSE(platform::FindGroupId("tarvixo-test-no-such-group", gid));
    // The mode is still 0600 and no AccInfo.ini has appeared, so the group has to be settled
    // before any file is touched.
    EXPECT_EQ(0600u, Info(home.Path("Tarvixo.ini")).st_mode & 07777);
    EXPECT_FALSE(home.Exists("AccInfo.ini"));
}

TEST(SharedProgramFolder, SymbolicLinkIsNotFollowed)
{
    unsigned gid = 0;
    ASSERT_TRUE(platform::FindGroupId("users", gid));
    TempHome home;
    TempHome elsewhere;
    elsewhere.Write("target", "secret");
    ::chmod(elsewhere.Path("target").c_str(), 0600);
    ::symlink(elsewhere.Path("target").c_str(), home.Path("AccInfo.ini").c_str());
    // The link bears the name of a file that sharing sets to 0660. Following it would open the
    // target outside the folder to the group, so the call must fail and the target stay at 0600.
    EXPECT_EQ(0, ShareProgramFolderWithGroup(home.Dir(), "users"));
    EXPECT_EQ(0600u, Info(elsewhere.Path("target")).st_mode & 07777);
}

// The advice as a user other than the secret's owner sees it (root reads every file, so a
// child process takes the identity of "nobody" when the test runs as root).
std::string AdviceAsAnotherUser(const std::string& folder)
{
    // Without root, the mode 0 set by the caller shuts out even the file's owner, so the question
    // can be asked in this process.
    if (::geteuid() != 0)
        return ControlSecretAccessAdvice(folder);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group goes first: once the user is no longer root, setgid would be refused. If
        // either fails, the child writes nothing and the caller's searches in the advice fail.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        // The child ends with _exit, so it runs no exit handlers and never returns into the test,
        // whose temporary folder belongs to the parent.
        const std::string advice = ControlSecretAccessAdvice(folder);
        (void)!::write(pipeFds[1], advice.data(), advice.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string advice;
    char buffer[512];
    // Reads until the end of the pipe, which comes only when every write end is closed; that is
    // why the parent closed its own first.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        advice.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // Waiting comes after the pipe is drained, so a child blocked on a full pipe cannot leave both
    // processes waiting for each other.
    int status = 0;
    ::waitpid(child, &status, 0);
    return advice;
}

TEST(SharedProgramFolder, AdviceOnlyWhenTheSecretIsUnreadable)
{
    TempHome home;
    home.Write("Control.key", std::string(64, 'a') + "\n");
    EXPECT_EQ("", ControlSecretAccessAdvice(home.Dir()));
    // A folder that does not exist gives no advice either: there is no secret that a group
    // membership would open.
    EXPECT_EQ("", ControlSecretAccessAdvice(home.Path("missing-folder")));
    ::chmod(home.Path("Control.key").c_str(), 0);
    const std::string advice = AdviceAsAnotherUser(home.Dir());
    EXPECT_NE(std::string::npos, advice.find("\"tarvixo\"")) << advice;
    EXPECT_NE(std::string::npos, advice.find(home.Path("Control.key"))) << advice;
}

} // namespace

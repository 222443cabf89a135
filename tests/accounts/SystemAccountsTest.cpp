// Logons and lists of system accounts against wrapped PAM (pam_matrix) and NSS (nss_wrapper).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include "SystemAccountsFixture.h"
#include "accounts/UserAuth.h"
#include "platform/SystemAccounts.h"

namespace {

// The count includes the "." and ".." entries and the descriptor opendir itself holds. These are
// the same at each call, so the result is meant for comparing two counts, not as an exact number.
int OpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

class SystemAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, so the path below is not set and the test body does
        // not run. TearDown still runs after a skip.
        REQUIRE_SYSTEM_ACCOUNT_WRAPPERS();
        SetLoginDefsPath(SystemAccountFixtureDir() + "/login.defs");
    }
    void TearDown() override { SetLoginDefsPath(""); }
};

} // namespace

// The pam_matrix password file: alice:Secret-1, CORP\bob:pw-2 for this program's service,
// carol only for another service.
TEST_F(SystemAccounts, PasswordLogons)
{
    // One logon attempt. A domain of "." or an empty one means this host, and the user is then
    // looked up by the plain name.
    struct Case {
        const char* meaning;
        const char* domain;
        const char* user;
        const char* password;
        int result;
    };
    // Domain and user are joined with a backslash before PAM is asked. CORP with bob therefore
    // finds the entry CORP\bob, while bob on this host is a different, unknown name.
    const Case cases[] = {
        {"local user, right password", ".", "alice", "Secret-1", 1},
        {"local user, no domain", "", "alice", "Secret-1", 1},
        {"wrong password", ".", "alice", "secret-1", 0},
        {"empty password", ".", "alice", "", 0},
        {"unknown user", ".", "mallory", "Secret-1", 0},
        {"domain user", "CORP", "bob", "pw-2", 1},
        {"domain user without the domain", ".", "bob", "pw-2", 0},
        {"user of another service", ".", "carol", "pw-3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        // A new object for each case, so no logon kept by an earlier case can affect the result.
        CUserAuth auth;
        EXPECT_EQ(auth.CheckWindowsLogon(c.domain, c.user, c.password, 1), c.result);
        EXPECT_EQ(auth.m_state, 0);
        EXPECT_EQ(auth.Impersonate(1), 0); // freeAfter 1 keeps nothing
    }
}

// A last argument of 0 keeps the logon in the object. Impersonate and Revert can then use it until
// EndServerAuth drops it, after which Impersonate answers 0.
TEST_F(SystemAccounts, KeptLogonIsReadableUntilEnded)
{
    CUserAuth auth;
    ASSERT_EQ(auth.CheckWindowsLogon("CORP", "bob", "pw-2", 0), 1);
    ASSERT_EQ(auth.Impersonate(1), 1);
    EXPECT_EQ(auth.GetIdentityName(), "CORP\\bob");
    EXPECT_EQ(auth.Revert(1), 1);
    EXPECT_EQ(auth.EndServerAuth(), 1);
    EXPECT_EQ(auth.Impersonate(1), 0);
    // A failed check on an object that still holds a logon leaves no identity behind.
    ASSERT_EQ(auth.CheckWindowsLogon(".", "alice", "Secret-1", 0), 1);
    // The object holds alice's good logon at this point. The failed check must drop that one as
    // well, or Impersonate would go on acting for a user whose latest password was wrong.
    EXPECT_EQ(auth.CheckWindowsLogon(".", "alice", "wrong", 0), 0);
    EXPECT_EQ(auth.Impersonate(1), 0);
}

TEST_F(SystemAccounts, FailedLogonsHoldNothing)
{
    // The first logon may load modules and open files that stay open for the life of the process.
    // Doing one before the count keeps these out of the comparison, and a descriptor lost per
    // failed logon would then show as 50 more.
    CUserAuth warmUp;
    warmUp.CheckWindowsLogon(".", "alice", "wrong", 1);
    int before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) {
        CUserAuth auth;
        EXPECT_EQ(auth.CheckWindowsLogon(".", "alice", "wrong", 1), 0);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    // After the failures a right password still has to work, so failing leaves no state that
    // blocks later logons.
    CUserAuth auth;
    EXPECT_EQ(auth.CheckWindowsLogon(".", "alice", "Secret-1", 1), 1);
}

// passwd: user001..user250 enabled (uid 1001..1250), plus a locked, a password-less, an
// expired, a system and an out-of-range account.
TEST_F(SystemAccounts, UserListHoldsEnabledLoginUsersOnly)
{
    // ListUsers appends to the vector: 1 entry already there plus 250 users gives 251, with the
    // old entry still first.
    std::vector<std::string> users = {"already there"};
    EXPECT_EQ(CUserAuth::ListUsers(users, "."), 1);
    ASSERT_EQ(users.size(), 251u);
    EXPECT_EQ(users[0], "already there");
    EXPECT_EQ(users[1], "user001");
    EXPECT_EQ(users[250], "user250");
    for (const char* absent : {"locked", "nopass", "expired", "daemon", "nobody"})
        EXPECT_EQ(std::count(users.begin(), users.end(), absent), 0) << absent;
    // Another domain is never answered with this host's users.
    setenv("TARVIXO_WBINFO", "/bin/false", 1);
    std::vector<std::string> otherDomain;
    EXPECT_EQ(CUserAuth::ListUsers(otherDomain, "OTHERSERVER"), 0);
    EXPECT_TRUE(otherDomain.empty());
    // The environment belongs to the whole process, so the setting is removed before other tests
    // run.
    unsetenv("TARVIXO_WBINFO");
}

TEST_F(SystemAccounts, GroupsAndMembers)
{
    // Unlike ListUsers, the group calls replace what the vector held, which the stale entry makes
    // visible.
    std::vector<std::string> groups = {"stale"};
    EXPECT_EQ(CUserAuth::ListGroups(groups, "."), 1);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "stale"), 0);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "staff"), 1);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "users"), 1);

    std::vector<std::string> members = {"stale"};
    EXPECT_EQ(CUserAuth::ListGroupMembers(members, "staff", "."), 1);
    // Listed members first, then those whose primary group it is.
    EXPECT_EQ(members, (std::vector<std::string>{"user001", "user002", "user003"}));
    // An unknown group counts as success with no members, and the three names from the call before
    // are cleared.
    EXPECT_EQ(CUserAuth::ListGroupMembers(members, "nosuchgroup", "."), 1);
    EXPECT_TRUE(members.empty());

    struct Case {
        const char* user;
        int result;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"user001", 1, {"users", "staff"}},
        {"user003", 1, {"staff"}},
        {"user100", 1, {"users"}},
        {"mallory", 0, {}},
    };
    for (const auto& c : cases) {
        // The stale entry has to go even for mallory, where the call returns 0. Both lists are
        // sorted below because the order of the groups is not part of what is checked.
        std::vector<std::string> found = {"stale"};
        EXPECT_EQ(CUserAuth::GetUserGroups(c.user, found), c.result) << c.user;
        std::sort(found.begin(), found.end());
        auto expected = c.groups;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.user;
    }
}

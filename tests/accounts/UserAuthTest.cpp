// System accounts: NTLM handshakes through the GSSAPI NTLM mechanism against a user file, the
// server-side state machine, and logon names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "NtlmInitiatorFixture.h"
#include "SystemAccountsFixture.h"
#include "accounts/UserAuth.h"
#include "core/UrlCoding.h"
#include "webproxy/NtlmClient.h"

namespace {

// The pointer borrows the string's storage, so the string must outlive the call it is passed to.
// Tokens are binary and may hold zero bytes, so callers pass size() beside it.
const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// NTLM users of the mechanism's user file (domain:user:password).
class NtlmUsersFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_SYSTEM_ACCOUNT_WRAPPERS();
        char pattern[] = "/tmp/ntlm-users-XXXXXX";
        // mkstemp writes the final name into the array itself, so the pattern must be writable and
        // is copied to m_path only after the call.
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        m_path = pattern;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a handshake can read it.
        std::ofstream(m_path) << "CORP:alice:Secret-1\nCORP:bob:other\n";
        setenv("NTLM_USER_FILE", m_path.c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the variable must not stay behind
        // pointing at a removed file.
        unsetenv("NTLM_USER_FILE");
        // gtest runs TearDown even after a fatal failure in SetUp; the path is still empty if
        // mkstemp failed.
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }
    // Runs a whole handshake; returns the result of AcceptAuthenticate.
    int Handshake(CUserAuth& auth, const std::string& user, const std::string& password)
    {
        NtlmInitiator client(user, password);
        std::vector<unsigned char> negotiate, authenticate;
        // -1 marks a failure of the client side, so a test expecting 0 (refused) or 1 (accepted)
        // cannot pass because no token was built.
        if (!client.Step({}, negotiate))
            return -1;
        unsigned char challenge[4096];
        // The length goes in as the capacity of the buffer and comes back as the number of bytes
        // written, which is what the client's second step is given.
        size_t challengeLength = sizeof(challenge);
        // The ASSERT macros return without a value and so do not compile in a function returning
        // int; EXPECT records the failure and goes on.
        EXPECT_EQ(auth.BeginServerAuth(), 1);
        EXPECT_EQ(
            auth.AcceptNegotiate(negotiate.data(), negotiate.size(), challenge, challengeLength),
            1);
        EXPECT_EQ(auth.m_state, 1);
        EXPECT_GT(challengeLength, 0u);
        if (!client.Step({challenge, challenge + challengeLength}, authenticate))
            return -1;
        unsigned char last[4096];
        size_t lastLength = sizeof(last);
        return auth.AcceptAuthenticate(authenticate.data(), authenticate.size(), last, lastLength);
    }

    std::string m_path;
};

} // namespace

TEST_F(NtlmUsersFixture, HandshakeWithTheRightPasswordNamesTheUser)
{
    CUserAuth auth;
    ASSERT_EQ(Handshake(auth, "CORP\\alice", "Secret-1"), 1);
    EXPECT_EQ(auth.m_state, 2);
    EXPECT_EQ(auth.GetIdentityName(), ""); // readable only while impersonating
    // The name follows impersonation, not the finished handshake: it is empty in state 2, filled
    // by Impersonate and empty again after Revert.
    EXPECT_EQ(auth.Impersonate(1), 1);
    EXPECT_EQ(auth.GetIdentityName(), "CORP\\alice");
    EXPECT_EQ(auth.Revert(1), 1);
    EXPECT_EQ(auth.GetIdentityName(), "");
    // Ending takes the state from 2 back to 0, after which the earlier success no longer allows
    // impersonation.
    EXPECT_EQ(auth.EndServerAuth(), 1);
    EXPECT_EQ(auth.m_state, 0);
    EXPECT_EQ(auth.Impersonate(1), 0);
}

TEST_F(NtlmUsersFixture, HandshakeIsRefusedForWrongCredentials)
{
    // Each row spoils one thing: the first password differs from alice's only in the case of its
    // first letter, the second is valid but belongs to alice, and the third user is not in the
    // file.
    struct Case {
        const char* meaning;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"wrong password", "CORP\\alice", "secret-1"},
        {"another user's password", "CORP\\bob", "Secret-1"},
        {"unknown user", "CORP\\mallory", "Secret-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        CUserAuth auth;
        EXPECT_EQ(Handshake(auth, c.user, c.password), 0);
        // Handshake saw state 1 after the challenge, so this checks that a refusal resets the
        // object and does not leave it waiting for another answer.
        EXPECT_EQ(auth.m_state, 0);
        EXPECT_EQ(auth.Impersonate(1), 0);
    }
}

TEST_F(NtlmUsersFixture, ObjectServesAnotherHandshakeAfterARefusal)
{
    CUserAuth auth;
    EXPECT_EQ(Handshake(auth, "CORP\\alice", "wrong"), 0);
    // Ending after a refusal succeeds although the state is already 0; the next Handshake then
    // starts over with BeginServerAuth on the same object.
    EXPECT_EQ(auth.EndServerAuth(), 1);
    EXPECT_EQ(Handshake(auth, "CORP\\bob", "other"), 1);
    EXPECT_EQ(auth.Impersonate(1), 1);
    EXPECT_EQ(auth.GetIdentityName(), "CORP\\bob");
}

TEST(UserAuth, ServerStepsNeedABegunHandshake)
{
    CUserAuth fresh;
    EXPECT_EQ(fresh.EndServerAuth(), 1);
    EXPECT_EQ(fresh.m_state, 0);

    // The token opens with the NTLMSSP signature and message type 3, an authenticate message, but
    // no negotiate step came before it on this object.
    unsigned char token[] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0};
    unsigned char out[4096];
    size_t outLength = sizeof(out);
    CUserAuth auth;
    EXPECT_EQ(auth.AcceptAuthenticate(token, sizeof(token), out, outLength), 0);
    EXPECT_EQ(auth.m_state, 0);
    // A refusal also overwrites the capacity: 4096 goes in and 0 comes out, so a caller that sends
    // outLength bytes sends nothing.
    EXPECT_EQ(outLength, 0u);
    EXPECT_EQ(auth.Impersonate(1), 0);
    EXPECT_EQ(auth.Revert(1), 0);
}

TEST_F(NtlmUsersFixture, GarbageInPlaceOfNegotiateGivesNoChallenge)
{
    CUserAuth auth;
    // The handshake is properly begun here, so the refusal below comes from the token and not from
    // a missing first step.
    ASSERT_EQ(auth.BeginServerAuth(), 1);
    unsigned char garbage[] = {1, 2, 3, 4, 5};
    unsigned char out[4096];
    size_t outLength = sizeof(out);
    EXPECT_EQ(auth.AcceptNegotiate(garbage, sizeof(garbage), out, outLength), 0);
    EXPECT_EQ(auth.m_state, 0);
    EXPECT_EQ(outLength, 0u);
}

TEST(UserAuth, LogonNames)
{
    // A domain of "." or an empty one gives the bare user name; another domain is put in front
    // with a single backslash.
    struct Case {
        const char* domain;
        const char* user;
        const char* name;
    };
    const Case cases[] = {
        {".", "alice", "alice"},
        {"", "alice", "alice"},
        {"CORP", "alice", "CORP\\alice"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUserAuth::LogonName(c.domain, c.user), c.name) << c.domain;
}

TEST(UserAuth, LogonRefusesMalformedNamesWithoutAskingPam)
{
    // Each call has one malformed part: an empty user, a line feed in the user, a user of 300
    // characters, and a carriage return in the domain.
    CUserAuth auth;
    EXPECT_EQ(auth.CheckWindowsLogon(".", "", "pw", 1), 0);
    EXPECT_EQ(auth.CheckWindowsLogon(".", "ali\nce", "pw", 1), 0);
    EXPECT_EQ(auth.CheckWindowsLogon(".", std::string(300, 'a'), "pw", 1), 0);
    EXPECT_EQ(auth.CheckWindowsLogon("CO\rRP", "alice", "pw", 1), 0);
}

// Tarvixo's own NTLM client (version 1 answers, for upstream proxies) checked by an independent
// implementation: the mechanism takes version 1 only below its default compatibility level 3.
TEST_F(NtlmUsersFixture, UpstreamClientVersionOneAnswersAreChecked)
{
    // Rows one and two differ only in the password, rows one and three only in the level, so each
    // refusal has a single cause.
    struct Row {
        const char* what;
        const char* level;
        const char* password;
        int accepted;
    } rows[] = {
        {"right password, version 1 allowed", "2", "Secret-1", 1},
        {"wrong password, version 1 allowed", "2", "Secret-2", 0},
        {"right password, mechanism's default refuses version 1", "3", "Secret-1", 0},
    };
    for (const Row& row : rows) {
        // The level is set before the server object exists, and the last argument lets each row
        // replace the value of the row before.
        setenv("LM_COMPAT_LEVEL", row.level, 1);
        NtlmClient client("WS01");
        std::string negotiate64, negotiate, authenticate64, authenticate;
        ASSERT_EQ(1, client.CreateNegotiateMessage(negotiate64, "alice", row.password, "CORP"));
        // The client speaks Base64 text while the server side takes raw bytes, so each message is
        // converted on its way across.
        ASSERT_EQ(1, Base64Decode(negotiate64, negotiate));
        CUserAuth auth;
        unsigned char challenge[4096];
        std::size_t challengeLength = sizeof(challenge);
        ASSERT_EQ(1, auth.BeginServerAuth());
        ASSERT_EQ(
            1, auth.AcceptNegotiate(Bytes(negotiate), negotiate.size(), challenge, challengeLength))
            << row.what;
        std::string challengeText(reinterpret_cast<const char*>(challenge), challengeLength);
        ASSERT_EQ(1, client.CreateAuthenticateMessage(authenticate64, Base64Encode(challengeText)));
        ASSERT_EQ(1, Base64Decode(authenticate64, authenticate));
        unsigned char last[4096];
        std::size_t lastLength = sizeof(last);
        EXPECT_EQ(row.accepted, auth.AcceptAuthenticate(Bytes(authenticate), authenticate.size(),
                                                        last, lastLength))
            << row.what;
        // Only an accepted row has an identity to read; it must name the domain and user that were
        // given to the client separately.
        if (row.accepted == 1) {
            ASSERT_EQ(1, auth.Impersonate(1));
            EXPECT_EQ("CORP\\alice", auth.GetIdentityName()) << row.what;
            auth.Revert(1);
        }
    }
    // Later tests in the same process get the mechanism's default level back.
    unsetenv("LM_COMPAT_LEVEL");
}

/*
 * Checks the text rules that the mail and news relays apply to protocol lines: splitting a login
 * into user and server, classifying SMTP commands and POP3 lines, rewriting a subject, masking
 * passwords and telling malformed lines from clean ones. The line functions get what they need as
 * arguments. The search for an answer's end instead carries state from one block to the next, so
 * each case needs a fresh object and must feed its blocks in order.
 */
#include "relay/Pop3Messages.h"
#include "relay/ProtocolLine.h"
#include "relay/ServerLogin.h"
#include "relay/SmtpMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MailMessagesTest, ServerLoginsSplitAtTheLastHashAfterTheDoubleHashRule)
{
    struct Case {
        const char* meaning;
        const char* login;
        // The rule cuts the login before the split at the last '#'. DropFromIt turns
        // "bob#mailhost##rest" into "bob#mailhost", and "bob##mailhost" into "bob", which has no
        // '#' left to split at. DropThroughIt keeps what follows, so "x##bob#mailhost" becomes
        // "bob#mailhost". None leaves "a##b#newshost" whole, and its last '#' gives the user
        // "a##b".
        DoubleHashRule rule;
        bool split;
        const char* user;
        const char* host;
    } cases[] = {
        {"POP3 plain", "bob#mailhost", DoubleHashRule::DropFromIt, true, "bob", "mailhost"},
        {"POP3 two '#': the user keeps the first", "a#b#mailhost", DoubleHashRule::DropFromIt, true,
         "a#b", "mailhost"},
        {"POP3 drops from the first \"##\"", "bob#mailhost##rest", DoubleHashRule::DropFromIt, true,
         "bob", "mailhost"},
        {"POP3 no '#'", "bob", DoubleHashRule::DropFromIt, false, "", ""},
        {"POP3 nothing left before \"##\"", "bob##mailhost", DoubleHashRule::DropFromIt, false, "",
         ""},
        {"SMTP drops through the first \"##\"", "x##bob#mailhost", DoubleHashRule::DropThroughIt,
         true, "bob", "mailhost"},
        {"SMTP an empty user", "#mailhost", DoubleHashRule::DropThroughIt, true, "", "mailhost"},
        {"SMTP no '#' after \"##\"", "bob#x##mailhost", DoubleHashRule::DropThroughIt, false, "",
         ""},
        {"news keeps \"##\"", "a##b#newshost", DoubleHashRule::None, true, "a##b", "newshost"},
        {"news an empty host", "bob#", DoubleHashRule::None, true, "bob", ""},
    };
    for (const Case& c : cases) {
        ServerLogin login;
        ASSERT_EQ(c.split, SplitServerLogin(c.login, c.rule, login)) << c.meaning;
        // After a refused split, User and Host are not looked at, so nothing is promised about
        // them.
        if (!c.split)
            continue;
        EXPECT_EQ(c.user, login.User) << c.meaning;
        EXPECT_EQ(c.host, login.Host) << c.meaning;
    }
}

// Letter case is ignored, and text after the matched words, such as a response behind AUTH LOGIN,
// does not change the class. The words must match in full: MAIL alone is not enough, so MAIL TO
// falls to OTHER.
TEST(MailMessagesTest, SmtpCommandsMatchByPrefixInTableOrder)
{
    struct Case {
        const char* line;
        SmtpCommand command;
    } cases[] = {
        {"EHLO client\r\n", SMTP_CMD_EHLO},
        {"ehlo client\r\n", SMTP_CMD_EHLO},
        {"HELO client\r\n", SMTP_CMD_HELO},
        {"MAIL FROM:<a@b>\r\n", SMTP_CMD_MAIL_FROM},
        {"MAIL TO:<a@b>\r\n", SMTP_CMD_OTHER},
        {"rcpt to:<a@b>\r\n", SMTP_CMD_RCPT_TO},
        {"RSET\r\n", SMTP_CMD_RSET},
        {"NOOP\r\n", SMTP_CMD_NOOP},
        {"QUIT\r\n", SMTP_CMD_QUIT},
        {"DATA\r\n", SMTP_CMD_DATA},
        {"AUTH LOGIN\r\n", SMTP_CMD_AUTH_LOGIN},
        {"AUTH LOGIN Ym9i\r\n", SMTP_CMD_AUTH_LOGIN},
        {"AUTH PLAIN AGJvYgBwdw==\r\n", SMTP_CMD_OTHER},
        {"STARTTLS\r\n", SMTP_CMD_OTHER},
        {"\r\n", SMTP_CMD_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.command, ClassifySmtpCommand(c.line)) << c.line;
}

TEST(MailMessagesTest, SmtpReplyLinesAndComputerName)
{
    // The character after the three digits decides: '-' announces more lines, while a blank or the
    // line end closes the reply.
    EXPECT_FALSE(IsLastSmtpReplyLine("250-server.example\r\n"));
    EXPECT_TRUE(IsLastSmtpReplyLine("250 AUTH LOGIN\r\n"));
    EXPECT_TRUE(IsLastSmtpReplyLine("250\r\n")) << "a code alone ends a reply too";
    // The name ends at the first dot, and an empty name is replaced by a fixed one.
    EXPECT_EQ("proxyhost", SmtpComputerName("proxyhost.lan.example"));
    EXPECT_EQ("proxyhost", SmtpComputerName("proxyhost"));
    EXPECT_EQ("Tarvixo", SmtpComputerName(""));
}

TEST(MailMessagesTest, HeaderScanLines)
{
    struct Case {
        const char* meaning;
        const char* line;
        // Position changes the meaning. The first line is the server's answer, where -ERR and even
        // a Subject line count as Refused; the same Subject text further down is a header line.
        bool first;
        Pop3ScanLine kind;
    } cases[] = {
        {"the answer to RETR", "+OK 120 octets\r\n", true, Pop3ScanLine::Other},
        {"an error for a missing message", "-ERR no such message\r\n", true, Pop3ScanLine::Refused},
        {"a Received line in any case", "RECEIVED: from x [1.2.3.4]\r\n", false,
         Pop3ScanLine::Received},
        {"the subject", "subject: hello\r\n", false, Pop3ScanLine::Subject},
        {"a folded subject's continuation", " more of the subject\r\n", false, Pop3ScanLine::Other},
        {"the header's end", "\r\n", false, Pop3ScanLine::HeaderEnd},
        {"the answer's end", ".\r\n", false, Pop3ScanLine::AnswerEnd},
        {"a dot-stuffed line", "..\r\n", false, Pop3ScanLine::Other},
        {"a Subject as the first line is not the answer", "Subject: x\r\n", true,
         Pop3ScanLine::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, ClassifyPop3ScanLine(c.line, c.first)) << c.meaning;
}

TEST(MailMessagesTest, CheckedSubjectLines)
{
    // A listed message gets a uniform "Subject: " and the tag, and the blanks before the old text
    // go: both blanks of "Subject:  Hello" vanish. The verdict follows as a header line of its
    // own, listed or not.
    EXPECT_EQ("Subject: [SPAM]Hello\r\nX-Tarvixo-AntiSpamRBL: 203.0.113.5 bl.test: spam\r\n",
              Pop3CheckedSubject("Subject:  Hello\r\n", true, "203.0.113.5 bl.test: spam"));
    EXPECT_EQ("Subject: [SPAM]\r\nX-Tarvixo-AntiSpamRBL: r\r\n",
              Pop3CheckedSubject("subject:\r\n", true, "r"));
    EXPECT_EQ("sUbJeCt:  Hello\r\nX-Tarvixo-AntiSpamRBL: OK\r\n",
              Pop3CheckedSubject("sUbJeCt:  Hello\r\n", false, "OK"))
        << "an unlisted message keeps its subject line as it came";
    const std::string bytes = "Subject: \xE4\xFF\x01\r\n";
    EXPECT_EQ("Subject: [SPAM]\xE4\xFF\x01\r\nX-Tarvixo-AntiSpamRBL: r\r\n",
              Pop3CheckedSubject(bytes, true, "r"))
        << "bytes that are no UTF-8 pass unchanged";
}

TEST(MailMessagesTest, AnswerEndIsFoundHoweverTheBlocksSplitIt)
{
    struct Case {
        const char* meaning;
        std::vector<std::string> blocks;
        bool ended;
    } cases[] = {
        {"in one block", {"Subject-less body\r\n.\r\n"}, true},
        {"the dot alone right after the header scan", {".\r\n"}, true},
        {"split into single bytes", {"x\r", "\n", ".", "\r", "\n"}, true},
        {"split after the CR LF", {"body line\r\n", ".\r\n"}, true},
        {"a dot-stuffed line is no end", {"body\r\n..\r\nmore\r\n"}, false},
        {"a dot inside a line is no end", {"a.\r\n"}, false},
        {"not yet", {"body\r\n."}, false},
    };
    for (const Case& c : cases) {
        // A new object counts as standing at the start of a line, which is why ".\r\n" as the very
        // first input already ends the answer.
        Pop3AnswerEnd end;
        bool ended = false;
        for (const std::string& block : c.blocks)
            ended = end.Feed(block);
        EXPECT_EQ(c.ended, ended) << c.meaning;
    }
}

TEST(MailMessagesTest, PasswordsOfCommandLinesAreMaskedExactly)
{
    struct Case {
        const char* line;
        const char* command;
        // Offset and length cover the argument without the CR LF: "PASS " has 5 characters, so
        // "secret" lies at 5 with length 6. Blanks inside count, hence 3 for "x y". Two zeros mean
        // there is nothing to mask.
        std::size_t offset;
        std::size_t length;
    } cases[] = {
        {"PASS secret\r\n", "PASS ", 5, 6},
        {"pass secret\r\n", "PASS ", 5, 6},
        {"PASS \r\n", "PASS ", 0, 0},
        {"USER bob\r\n", "PASS ", 0, 0},
        {"AUTHINFO PASS x y\r\n", "AUTHINFO PASS ", 14, 3},
    };
    for (const Case& c : cases) {
        const TraceSecret secret = CommandArgumentSecret(c.line, c.command);
        EXPECT_EQ(c.offset, secret.Offset) << c.line;
        EXPECT_EQ(c.length, secret.Length) << c.line;
    }
}

TEST(MailMessagesTest, OnlyCleanCommandLinesAreActedOn)
{
    using namespace std::string_literals;
    struct Case {
        const char* meaning;
        // A std::string, because one case holds a NUL. Its s literal keeps the bytes behind the
        // NUL; as a plain C string the line would end at "USER bob" and be refused merely for its
        // missing line end.
        std::string line;
        bool clean;
    } cases[] = {
        {"a plain command", "USER bob#mailhost\r\n", true},
        {"an empty line", "\r\n", true},
        {"a NUL inside", "USER bob\0x#host\r\n"s, false},
        {"a bare CR inside", "USER bob\rDELE 1#host\r\n", false},
        {"a CR at its very end, before the CR LF", "NOOP\r\r\n", false},
        {"cut off without its line end", "USER bob", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.clean, IsCleanCommandLine(c.line)) << c.meaning;
}

TEST(MailMessagesTest, SmtpInitialResponsesOfAuthLogin)
{
    // These lines come without CR LF. No response and an empty one differ: a bare AUTH LOGIN
    // yields no value, while "=" yields an empty string.
    struct Case {
        const char* line;
        bool given;
        const char* response;
    } cases[] = {
        {"AUTH LOGIN", false, ""},
        {"AUTH LOGIN   ", false, ""},
        {"AUTH LOGIN YWxpY2U=", true, "YWxpY2U="},
        {"auth login  YWxpY2U=  ", true, "YWxpY2U="},
        {"AUTH LOGIN =", true, ""},
        {"AUTH LOGINX YWxpY2U=", false, ""},
        {"AUTH PLAIN YWxpY2U=", false, ""},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> response = SmtpInitialResponse(c.line);
        // ASSERT leaves the test on a mismatch, so the dereference below is not reached with an
        // empty optional.
        ASSERT_EQ(c.given, response.has_value()) << c.line;
        if (c.given)
            EXPECT_EQ(c.response, *response) << c.line;
    }
    EXPECT_TRUE(IsCleanSmtpUser("alice#mailhost"));
    // The count 15 takes in the NUL and the 9 characters after it; without it the string would end
    // at "alice".
    EXPECT_FALSE(IsCleanSmtpUser(std::string("alice\0#mailhost", 15)));
    EXPECT_FALSE(IsCleanSmtpUser("alice\r\nRSET#mailhost"));
}

} // namespace

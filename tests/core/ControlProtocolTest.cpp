/*
 * Exercises the text protocol of the control connection: message lines of comma-separated numbers,
 * text blocks sent ahead of such a line, and the rules for which messages carry text or may be
 * queued. The socket tests write raw bytes into one end of a WirePair and let a ControlLineReader
 * work on the other. The ControlAuth tests cover the secret kept in a folder on disk and the
 * proofs computed from it; each works in a folder named after the process id, which it clears
 * first and removes at the end.
 */
#include "core/ControlProtocol.h"
#include "core/ControlAuth.h"
#include "core/ControlLineReader.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// Feeds wire bytes through a real socket pair into the reader, as the peer would see them.
struct WirePair {
    int fds[2] = {-1, -1};
    WirePair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
    ~WirePair()
    {
        ::close(fds[0]);
        // CloseWriter leaves -1 here. Closing the old number again could hit a descriptor that
        // something else in the process has opened since.
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    void Write(const std::string& bytes)
    {
        // One write must take all the bytes; a short count is reported as a failure. The ASSERT
        // leaves only Write itself, so the calling test carries on after it.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fds[1], bytes.data(), bytes.size()));
    }
    // Lets the reader see the end of the stream once it has taken the bytes still buffered.
    void CloseWriter()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

TEST(ControlProtocol, MessageLineRoundTripAndLenientParse)
{
    struct Row {
        const char* meaning;
        std::string line;
        // Ids are written as unsigned 32-bit decimals: 4294967295 is 2^32 - 1 and reads as -1,
        // 4294967294 reads as -2.
        int id;
        unsigned code;
        // The row with 4294967296, which is 2^32, expects 0 although this field has 64 bits: only
        // the low 32 bits of a number on the wire count.
        std::uint64_t wParam, lParam;
    } rows[] = {
        {"text id written as two's complement", "4294967295,32869,0,0", -1, 32869, 0, 0},
        {"query id", "4294967294,32878,512,0", -2, 32878, 512, 0},
        {"missing fields read 0", "0,32874", 0, 32874, 0, 0},
        {"empty line reads all 0", "", 0, 0, 0, 0},
        {"garbage after a field stops the scan", "5,x,7,8", 5, 0, 0, 0},
        {"negative decimal wraps like scanf", "-3,1,2,3", -3, 1, 2, 3},
        {"large values wrap to 32 bits", "0,274,61536,4294967296", 0, 274, 61536, 0},
    };
    for (const Row& row : rows) {
        ControlMessage m = ParseControlLine(row.line);
        EXPECT_EQ(row.id, m.id) << row.meaning;
        EXPECT_EQ(row.code, m.code) << row.meaning;
        EXPECT_EQ(row.wParam, m.wParam) << row.meaning;
        EXPECT_EQ(row.lParam, m.lParam) << row.meaning;
    }
    EXPECT_EQ("4294967295,32869,0,0\r\n", FormatControlLine(-1, 32869, 0, 0));
    // The same cut applies when writing: 1ull << 32 has no bit set in its low 32, so wParam goes
    // out as 0, while 1234 fits and stays.
    EXPECT_EQ("0,33767,0,1234\r\n", FormatControlLine(0, CTRL_ENGINE_STATE, 1ull << 32, 1234));
    ControlMessage back = ParseControlLine(FormatControlLine(-3, 32891, 7, 9));
    EXPECT_EQ(-3, back.id);
}

// Each row: a text from outside and what the receiver must get back. The receiver reads the
// block and then one message line: nothing in a text may end the block early or show up as a
// message of its own.
TEST(ControlProtocol, TextBlocksSurviveAndCannotBeForged)
{
    struct Row {
        const char* meaning;
        std::string text;
        // Differs from the text in two ways: a lone CR or LF comes back as CR LF, and NUL bytes
        // disappear. The NUL row passes its length of 6 because a plain literal would end at the
        // NUL.
        std::string expected;
    } rows[] = {
        {"two lines without final line end", "a\r\nb", "a\r\nb"},
        {"empty text", "", ""},
        {"a line that is a single dot", "a\r\n.\r\nb", "a\r\n.\r\nb"},
        {"dot line forging a close event", "x\r\n.\r\n0,274,61536,0\r\n",
         "x\r\n.\r\n0,274,61536,0\r\n"},
        {"dot line with LF only", "x\n.\n0,0,0,0\nFORGED", "x\r\n.\r\n0,0,0,0\r\nFORGED"},
        {"dot line with CR only", "x\r.\r0,0,0,0", "x\r\n.\r\n0,0,0,0"},
        {"leading dots kept", "..a\r\n.b", "..a\r\n.b"},
        {"text that is just a dot", ".", "."},
        {"NUL bytes dropped", std::string("a\0.\r\nb", 6), "a.\r\nb"},
        {"trailing line end kept", "a\r\n", "a\r\n"},
        {"long line ending in a dot", std::string(5000, 'a') + "\r\n.",
         std::string(5000, 'a') + "\r\n."},
        {"UTF-8 kept byte for byte",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const Row& row : rows) {
        WirePair pair;
        // The status line follows the block directly and acts as a marker. If the dot in
        // "x\r\n.\r\n0,274,61536,0" ended the block, the next line read would have code 274 and
        // not CTRL_ENGINE_STATE.
        pair.Write(EncodeTextBlock(row.text) + FormatControlLine(0, CTRL_ENGINE_STATE, 0, 42));
        // Without the end of the stream the last ReadLine below would wait for more bytes and not
        // report CLOSED.
        pair.CloseWriter();
        ControlLineReader reader(pair.fds[0]);
        std::string text, line;
        ASSERT_EQ(ControlLineReader::LINE, reader.ReadTextBlock(text, nullptr)) << row.meaning;
        EXPECT_EQ(row.expected, text) << row.meaning;
        ASSERT_EQ(ControlLineReader::LINE, reader.ReadLine(line, nullptr)) << row.meaning;
        EXPECT_EQ(CTRL_ENGINE_STATE, ParseControlLine(line).code) << row.meaning;
        // Any rest of the text left behind the marker would show up here as one more line.
        EXPECT_EQ(ControlLineReader::CLOSED, reader.ReadLine(line, nullptr)) << row.meaning;
    }
}

TEST(ControlProtocol, ReaderJoinsLinesSplitAcrossSendsAndBoundsThem)
{
    WirePair pair;
    // The pauses make it likely that the reader gets three separate pieces: "12,3", then "4,5,6"
    // with its CR, then the LF alone. It has to join "12,3" and "4," into the field values 12 and
    // 34.
    std::thread writer([&] {
        pair.Write("12,3");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pair.Write("4,5,6\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pair.Write("\n");
    });
    ControlLineReader reader(pair.fds[0]);
    std::string line;
    ASSERT_EQ(ControlLineReader::LINE, reader.ReadLine(line, nullptr));
    writer.join();
    EXPECT_EQ("12,34,5,6", line); // a CR waiting for its LF never makes an empty extra line

    WirePair big;
    // Sends more than CONTROL_MAX_LINE bytes without any line end. It needs its own thread because
    // the socket buffer may fill up before the reader has taken anything.
    std::thread flood([&] {
        std::string chunk(4096, 'x');
        for (size_t sent = 0; sent <= CONTROL_MAX_LINE + 4096; sent += chunk.size())
            if (::write(big.fds[1], chunk.data(), chunk.size()) <= 0)
                break;
        big.CloseWriter();
    });
    ControlLineReader bounded(big.fds[0]);
    EXPECT_EQ(ControlLineReader::TOO_LONG, bounded.ReadLine(line, nullptr));
    ::shutdown(big.fds[0], SHUT_RDWR);
    // The join must come before big is destroyed: CloseWriter in the thread and the destructor
    // both use fds[1].
    flood.join();
}

TEST(ControlProtocol, ReaderStopsWhenAskedAndOnTimeLimit)
{
    WirePair pair;
    ControlLineReader reader(pair.fds[0]);
    std::string line;
    // The callback returns false, which asks the reader to give up. The next call has no callback
    // and ends through its limit of 50 instead; both give STOPPED, so the result does not tell the
    // two apart.
    EXPECT_EQ(ControlLineReader::STOPPED, reader.ReadLine(line, [] { return false; }));
    EXPECT_EQ(ControlLineReader::STOPPED, reader.ReadLine(line, nullptr, 50));
}

TEST(ControlProtocol, QueueAndTextRules)
{
    struct Row {
        int id;
        unsigned code;
        // Event text depends on id and code, command and reply text on the id alone. In these rows
        // a message is queueable exactly when none of the three text rules holds.
        bool eventText, commandText, replyText, queueable;
    } rows[] = {
        {0, CTRL_MESSAGE_BOX, true, false, false, false},
        {0, CTRL_WM_SETTEXT, true, false, false, false},
        {0, CTRL_CB_ADDSTRING, true, false, false, false},
        {CTRL_ID_TEXT, CTRL_LOG_LINE, true, true, false, false},
        {CTRL_ID_QUERY_TEXT, CTRL_GET_BANDWIDTH, false, false, true, false},
        {CTRL_ID_TEXT_QUERY_TEXT, CTRL_GET_BANDWIDTH, false, true, true, false},
        {0, CTRL_GET_STATE, false, false, false, true},
        {5, CTRL_ENGINE_STATE, false, false, false, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.eventText, EventCarriesText(r.id, r.code)) << r.id << "," << r.code;
        EXPECT_EQ(r.commandText, CommandCarriesText(r.id)) << r.id << "," << r.code;
        EXPECT_EQ(r.replyText, ReplyCarriesText(r.id)) << r.id << "," << r.code;
        EXPECT_EQ(r.queueable, IsQueueable(r.id, r.code)) << r.id << "," << r.code;
    }
}

TEST(ControlProtocol, MessageBoxCaptionAndText)
{
    std::string caption, message;
    // Without a line end the single line has to serve as both caption and message.
    SplitMessageBoxText("HTTP proxy startup failed!", caption, message);
    EXPECT_EQ("HTTP proxy startup failed!", caption);
    EXPECT_EQ("HTTP proxy startup failed!", message);
    // The first line becomes the caption and what follows the CR LF the message; the line end
    // itself lands in neither.
    SplitMessageBoxText("HTTP proxy startup failed!\r\n/usr/bin/python3[PID 7] is using port 80.",
                        caption, message);
    EXPECT_EQ("HTTP proxy startup failed!", caption);
    EXPECT_EQ("/usr/bin/python3[PID 7] is using port 80.", message);
}

TEST(ControlAuth, ASecretOthersMayReadIsRefusedWithHowToMendIt)
{
    std::string folder = ::testing::TempDir() + "/ctl-exposed-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string stored;
    ASSERT_EQ(1, LoadOrCreateControlSecret(folder, stored));
    const std::string path = folder + "/" + CONTROL_SECRET_FILE;
    struct Case {
        // Only the permissions of others decide: 0602 leaves 2 and 0604 leaves 4 in the last
        // digit, so both are refused, while 0640 lets the group read and still passes.
        unsigned mode;
        int result;
    } cases[] = {{0644, CONTROL_SECRET_EXPOSED},
                 {0602, CONTROL_SECRET_EXPOSED},
                 {0604, CONTROL_SECRET_EXPOSED},
                 {0640, 1},
                 {0600, 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
        std::string secret;
        EXPECT_EQ(c.result, ReadControlSecret(folder, secret)) << std::oct << c.mode;
        // Both functions have to agree. In particular, an exposed file must not count as a missing
        // one, which would create a new secret.
        EXPECT_EQ(c.result, LoadOrCreateControlSecret(folder, secret)) << std::oct << c.mode;
        if (c.result == 1) {
            EXPECT_EQ(stored, secret);
        }
    }
    // Refused, the key is neither used nor replaced, and the text says how to mend it.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    // A fresh string, so that finding it empty below shows the refused call handed nothing out.
    std::string secret;
    EXPECT_EQ(CONTROL_SECRET_EXPOSED, LoadOrCreateControlSecret(folder, secret));
    EXPECT_TRUE(secret.empty());
    EXPECT_NE(std::string::npos, ControlSecretExposedText(folder).find("chmod o-rwx " + path));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
    // Getting the stored value back after the mode is tightened proves that the refusals left the
    // file's content alone.
    ASSERT_EQ(1, ReadControlSecret(folder, secret));
    EXPECT_EQ(stored, secret);
    std::filesystem::remove_all(folder);
}

TEST(ControlAuth, SecretFileIsPrivateStableAndProofsBindBothNonces)
{
    std::string folder = ::testing::TempDir() + "/ctl-secret-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string client;
    // Reading never creates the file: a missing one gives 0, and the LoadOrCreate call below is
    // what makes it.
    EXPECT_EQ(0, ReadControlSecret(folder, client)); // nothing to read yet
    std::string first, second;
    ASSERT_EQ(1, LoadOrCreateControlSecret(folder, first));
    // The second call finds the file of the first and must load it; a newly made secret would
    // differ.
    ASSERT_EQ(1, LoadOrCreateControlSecret(folder, second));
    EXPECT_EQ(first, second);
    ASSERT_EQ(1, ReadControlSecret(folder, client));
    EXPECT_EQ(first, client);
    struct stat st {};
    ASSERT_EQ(0, ::stat((folder + "/" + CONTROL_SECRET_FILE).c_str(), &st));
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    std::string sn = NewControlNonce(), cn = NewControlNonce();
    EXPECT_EQ(32u, sn.size());
    EXPECT_NE(sn, cn);
    // The proof depends on the secret, on the side that makes it and on the order of the nonces.
    // The checks below change one of these at a time, and each change must break the match.
    std::string proof = ControlClientProof(first, sn, cn);
    EXPECT_TRUE(ControlProofEquals(proof, ControlClientProof(first, sn, cn)));
    EXPECT_FALSE(ControlProofEquals(proof, ControlServerProof(first, sn, cn)));
    EXPECT_FALSE(ControlProofEquals(proof, ControlClientProof(first, cn, sn)));
    EXPECT_FALSE(ControlProofEquals(proof, ControlClientProof(std::string(64, '0'), sn, cn)));
    // Two empty strings are equal as text but must not pass as proofs, or a peer that sends
    // nothing could match an empty value.
    EXPECT_FALSE(ControlProofEquals("", ""));

    // A secret file that is a symbolic link is not followed.
    std::filesystem::remove(folder + "/" + CONTROL_SECRET_FILE);
    std::filesystem::create_symlink("/etc/hostname", folder + "/" + CONTROL_SECRET_FILE);
    // A link gives the same 0 as no file at all.
    EXPECT_EQ(0, ReadControlSecret(folder, client));
    std::filesystem::remove_all(folder);
}

} // namespace

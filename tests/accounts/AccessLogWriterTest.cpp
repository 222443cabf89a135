#include "accounts/AccessLogWriter.h"

#include "AccountsFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Line(int i) { return "request " + std::to_string(i) + "\r\n"; }

TEST(AccessLogWriter, ManyLinesGiveTheExactCountAndContentsInAPrivateFile)
{
    TempFolder folder;
    const std::string path = folder.File("Log/log20260115.txt"); // the folder is created
    CAccessLogWriter writer;
    std::string expectedLines;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(writer.Append(path, Line(i), 10000), 1) << i;
        expectedLines += Line(i);
    }
    EXPECT_EQ(ReadFileBytes(path), "00001500\r\n" + expectedLines);
    EXPECT_EQ(FileMode(path), 0600u);

    // Another writer (the next engine start) carries on with the count of the
    // file.
    CAccessLogWriter next;
    ASSERT_EQ(next.Append(path, Line(1500), 10000), 1);
    EXPECT_EQ(ReadFileBytes(path), "00001501\r\n" + expectedLines + Line(1500));
}

// Someone changes the open file between two lines: the second line still lands correctly.
TEST(AccessLogWriter, FileChangedByOthersBetweenTwoLines)
{
    struct Case {
        const char* meaning;
        void (*change)(const std::string& path);
        const char* expected;
    };
    const Case cases[] = {
        {"deleted", [](const std::string& p) { fs::remove(p); }, "00000001\r\nB\r\n"},
        {"its folder deleted",
         [](const std::string& p) { fs::remove_all(fs::path(p).parent_path()); },
         "00000001\r\nB\r\n"},
        {"truncated to nothing", [](const std::string& p) { fs::resize_file(p, 0); },
         "00000001\r\nB\r\n"},
        {"truncated inside the count", [](const std::string& p) { fs::resize_file(p, 4); },
         "00000001\r\nB\r\n"},
        {"truncated inside the line", [](const std::string& p) { fs::resize_file(p, 11); },
         "00000002\r\nAB\r\n"},
        {"header overwritten by text", [](const std::string& p) { WriteFileBytes(p, "hello\r\n"); },
         "00000001\r\nB\r\n"},
        {"appended by another writer",
         [](const std::string& p) { WriteFileBytes(p, ReadFileBytes(p) + "other\r\n"); },
         "00000002\r\nA\r\nother\r\nB\r\n"},
        {"replaced by a longer file with its own count",
         [](const std::string& p) {
             const std::string other = p + ".new";
             WriteFileBytes(other, "00000005\r\n1\r\n2\r\n3\r\n4\r\n5\r\n");
             fs::rename(other, p);
         },
         "00000006\r\n1\r\n2\r\n3\r\n4\r\n5\r\nB\r\n"},
        {"replaced by a file of the same length",
         [](const std::string& p) {
             const std::string other = p + ".new";
             WriteFileBytes(other, "00000007\r\nZ\r\n");
             fs::rename(other, p);
         },
         "00000008\r\nZ\r\nB\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        TempFolder folder;
        const std::string path = folder.File("Log/log.txt");
        CAccessLogWriter writer;
        ASSERT_EQ(writer.Append(path, "A\r\n", 10000), 1);
        ASSERT_EQ(ReadFileBytes(path), "00000001\r\nA\r\n");
        c.change(path);
        EXPECT_EQ(writer.Append(path, "B\r\n", 10000), 1);
        EXPECT_EQ(ReadFileBytes(path), c.expected);
    }
}

TEST(AccessLogWriter, FullFileTakesNoLineUntilTheLimitIsRaisedOrTheNameChanges)
{
    TempFolder folder;
    const std::string path = folder.File("log.txt");
    CAccessLogWriter writer;
    EXPECT_EQ(writer.Append(path, "one\r\n", 1), 1);
    EXPECT_EQ(writer.Append(path, "two\r\n", 1), 1);
    EXPECT_EQ(writer.Append(path, "three\r\n", 1), 0);
    EXPECT_EQ(writer.Append(path, "four\r\n", 1), 0);
    EXPECT_EQ(ReadFileBytes(path), "00000002\r\none\r\ntwo\r\n");
    EXPECT_EQ(writer.Append(path, "five\r\n", 10), 1);
    EXPECT_EQ(ReadFileBytes(path), "00000003\r\none\r\ntwo\r\nfive\r\n");

    // Eight digits hold no more than 99999999 lines, whatever the limit.
    const std::string full = folder.File("log20260101.txt");
    WriteFileBytes(full, "99999998\r\nx\r\n");
    EXPECT_EQ(writer.Append(full, "last\r\n", 999999999), 1);
    EXPECT_EQ(writer.Append(full, "more\r\n", 999999999), 0);
    EXPECT_EQ(ReadFileBytes(full), "99999999\r\nx\r\nlast\r\n");
    EXPECT_EQ(ReadFileBytes(path), "00000003\r\none\r\ntwo\r\nfive\r\n");
}

TEST(AccessLogWriter, PurgeRunsFirstThenOncePerIntervalOrWhenTheFolderChanges)
{
    TempFolder a;
    TempFolder b;
    const std::time_t cutoff = 2000000000; // every file of the test is older
    auto old = [](const TempFolder& f) {
        const std::string p = f.File("log20200101.txt");
        WriteFileBytes(p, "00000001\r\nx\r\n");
        return p;
    };
    CAccessLogWriter writer;
    const std::uint64_t t0 = 5000000;
    std::string file = old(a);
    EXPECT_EQ(writer.PurgeWhenDue(a.Path(), cutoff, t0), 1);
    EXPECT_FALSE(fs::exists(file));

    file = old(a);
    EXPECT_EQ(writer.PurgeWhenDue(a.Path(), cutoff, t0 + CAccessLogWriter::kPurgeIntervalMs - 1),
              0);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(writer.PurgeWhenDue(a.Path(), cutoff, t0 + CAccessLogWriter::kPurgeIntervalMs), 1);
    EXPECT_FALSE(fs::exists(file));

    file = old(b);
    EXPECT_EQ(writer.PurgeWhenDue(b.Path(), cutoff, t0 + CAccessLogWriter::kPurgeIntervalMs + 1), 1)
        << "another folder is purged at once";
    EXPECT_FALSE(fs::exists(file));
}

} // namespace

namespace {

TEST(AccessLogWriter, ABatchTakesTheLinesTheLimitAllowsInOneWrite)
{
    struct Case {
        const char* meaning;
        int before; // lines already in the file
        long maxLine;
        int batch;   // lines offered at once
        int written; // lines added
    } cases[] = {
        {"all fit", 0, 100, 5, 5},
        {"a line is added while the count before it is at most the limit", 2, 4, 5, 3},
        {"a full file takes nothing", 5, 4, 3, 0},
        {"an empty batch", 1, 100, 0, 0},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.File("log.txt");
        CAccessLogWriter writer;
        std::string expected;
        for (int i = 0; i < c.before; ++i) {
            writer.Append(path, Line(i), 100);
            expected += Line(i);
        }
        std::vector<std::string> batch;
        for (int i = 0; i < c.batch; ++i)
            batch.push_back(Line(c.before + i));
        EXPECT_EQ(c.written, writer.AppendLines(path, batch, c.maxLine)) << c.meaning;
        for (int i = 0; i < c.written; ++i)
            expected += Line(c.before + i);
        char header[16];
        std::snprintf(header, sizeof header, "%08d\r\n", c.before + c.written);
        if (c.before + c.written > 0) {
            EXPECT_EQ(header + expected, ReadFileBytes(path)) << c.meaning;
        }
    }
}

} // namespace

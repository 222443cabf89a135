/*
 * Checks the page cache through its public calls and, where that is not enough, through the files
 * in its folder. Most tests go the same way: an entry is begun, appended and committed, then
 * opened again and its body read to the end. Others change or replace the file behind the cache's
 * back, or let a second cache object start on the same folder. Each test has a temporary home of
 * its own, and the table-driven ones that need a fresh store for every case empty the folder
 * first.
 */
#include "webproxy/UrlCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/TempHome.h"

namespace fs = std::filesystem;

namespace {

const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

// The body in reads of an odd size, so that they straddle what came with the header.
std::string ReadBody(CachedPage& page)
{
    std::string body;
    char block[3001];
    long length = 0;
    while ((length = page.ReadBody(block, sizeof(block))) > 0) {
        body.append(block, static_cast<std::size_t>(length));
    }
    EXPECT_EQ(length, 0);
    return body;
}

// The steps are chained, so a refused writer is never appended to and a failed append is never
// committed. The writer is gone when this returns, which frees the URL for the next store.
bool Store(UrlCache& cache, const std::string& url, const std::string& body, std::time_t at = 100)
{
    UrlCache::Writer writer = cache.BeginEntry(url, "", kHeader, at);
    return writer.Valid() && writer.Append(body.data(), body.size()) && writer.Commit();
}

// Counts everything in the folder, temporaries included, which the cache's own EntryCount does not
// show. The folder has to exist, or the iterator throws.
std::size_t FilesIn(const std::string& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

class UrlCacheTest : public ::testing::Test {
protected:
    TempHome m_home;
    // Must stay declared after m_home, since members are initialised in that order and this one
    // asks m_home for its path.
    std::string m_folder = m_home.Path("Cache");
};

// The key is also the name of the entry's file: the tests that damage or swap files build their
// paths from it.
TEST_F(UrlCacheTest, KeyIsTheSha256OfTheUrl)
{
    EXPECT_EQ(UrlCache::KeyOf(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_NE(UrlCache::KeyOf("http://h/a"), UrlCache::KeyOf("http://h/b"));
}

TEST_F(UrlCacheTest, StoredEntryComesBackWholeAndSurvivesANewStore)
{
    std::string body(3 * 4096, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        // As 7 is odd, every run of 256 bytes holds each byte value once, zero and line ends among
        // them, so handling the body as text would show.
        body[i] = static_cast<char>(i * 7);
    }
    {
        // The first cache lives in a block of its own, so it is destroyed before the second one
        // starts on the folder.
        UrlCache cache(m_folder, 1 << 20);
        ASSERT_TRUE(Store(cache, "http://h/x", body, 12345));
        EXPECT_EQ(cache.EntryCount(), 1u);
    }
    // A later start finds the entry from the files alone.
    UrlCache cache(m_folder, 1 << 20);
    EXPECT_EQ(cache.EntryCount(), 1u);
    // Strictly greater, because the size counted for an entry covers more than its header and
    // body.
    EXPECT_GT(cache.SizeBytes(), body.size() + kHeader.size());
    CachedPage page;
    ASSERT_EQ(cache.Open("http://h/x", page), 1);
    EXPECT_EQ(page.Header, kHeader);
    EXPECT_EQ(page.SyncTime, 12345);
    EXPECT_EQ(page.BodyBytes, body.size());
    EXPECT_EQ(ReadBody(page), body);
    // A URL never stored answers 0, even with another entry in the store.
    CachedPage other;
    EXPECT_EQ(cache.Open("http://h/y", other), 0);
}

// However long the URL, the header and the body, and wherever the first read of the file
// ends among them, the entry comes back as it was stored.
TEST_F(UrlCacheTest, EntriesOfEveryShapeComeBackWhole)
{
    struct Case {
        const char* meaning;
        std::size_t urlBytes;
        std::size_t headerFill;
        std::size_t bodyBytes;
    };
    const Case cases[] = {
        {"small page", 20, 30, 101},
        {"body ends right at a block", 20, 30, 4096},
        {"body goes on past the first read", 20, 30, 70000},
        {"header longer than the first read", 20, 20000, 5000},
        {"URL longer than the first read", 30000, 30, 5000},
        {"long URL and header, no body", 20000, 20000, 0},
    };
    // 16 MiB holds all the cases together, so none is lost to eviction.
    UrlCache cache(m_folder, 1 << 24);
    for (const Case& c : cases) {
        const std::string url = "http://h/" + std::string(c.urlBytes, 'u');
        const std::string header =
            "HTTP/1.1 200 OK\r\nX-Fill: " + std::string(c.headerFill, 'f') + "\r\n\r\n";
        std::string body(c.bodyBytes, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>(i * 13 + 1);
        }
        UrlCache::Writer writer = cache.BeginEntry(url, "accept-encoding=gzip", header, 77);
        ASSERT_TRUE(writer.Valid() && writer.Append(body.data(), body.size()) && writer.Commit())
            << c.meaning;
        CachedPage page;
        // This page stays open while the same entry is opened again below, and its body is read
        // only after that.
        ASSERT_EQ(cache.Open(url, page), 1) << c.meaning;
        EXPECT_EQ(page.Header, header) << c.meaning;
        EXPECT_EQ(page.Variant, "accept-encoding=gzip") << c.meaning;
        CachedPage again; // a small page now comes from memory
        ASSERT_EQ(cache.Open(url, again), 1) << c.meaning;
        EXPECT_EQ(again.Variant, "accept-encoding=gzip") << c.meaning;
        EXPECT_EQ(page.BodyBytes, body.size()) << c.meaning;
        // Compared as a bool, so that a failure does not print bodies of up to 70000 bytes.
        EXPECT_EQ(ReadBody(page) == body, true) << c.meaning;
        char probe[1];
        // Reading on after the end must answer 0 again, not an error or old bytes.
        EXPECT_EQ(page.ReadBody(probe, 1), 0) << c.meaning;
    }
}

// An append of no bytes has to succeed here, as Store gives up before the commit otherwise.
TEST_F(UrlCacheTest, EmptyBodyIsAnEntry)
{
    UrlCache cache(m_folder, 1 << 20);
    ASSERT_TRUE(Store(cache, "http://h/empty", ""));
    CachedPage page;
    ASSERT_EQ(cache.Open("http://h/empty", page), 1);
    EXPECT_EQ(ReadBody(page), "");
}

// Files that are not a whole entry of this URL are never served, and leave the index.
TEST_F(UrlCacheTest, DamagedOrForeignFilesAreNoEntry)
{
    struct Case {
        const char* meaning;
        std::function<std::string(const std::string&)> damage; // entry bytes -> file bytes
    };
    const Case cases[] = {
        {"body cut short", [](const std::string& s) { return s.substr(0, s.size() - 1); }},
        {"bytes past the body", [](const std::string& s) { return s + "x"; }},
        {"another URL's entry under this name",
         [](const std::string& s) {
             std::string t = s;
             // Both URLs are 10 characters long, so the file keeps its size and only the URL in it
             // can give it away.
             t.replace(t.find("http://h/p"), 10, "http://h/q");
             return t;
         }},
        {"not an entry file", [](const std::string&) { return std::string("hello\n"); }},
        {"header cut short", [](const std::string& s) { return s.substr(0, 40); }},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, so the count of 0 at the end speaks of this
        // case's file alone.
        fs::remove_all(m_folder);
        UrlCache cache(m_folder, 1 << 20);
        ASSERT_TRUE(Store(cache, "http://h/p", "body bytes")) << c.meaning;
        const std::string path = m_folder + "/" + UrlCache::KeyOf("http://h/p");
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        in.close();
        // The stream is a temporary and is closed at the end of the statement, so the damaged
        // bytes are in the file before the open.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.damage(bytes);
        CachedPage page;
        EXPECT_EQ(cache.Open("http://h/p", page), 0) << c.meaning;
        // Checked after the open, because it is the failed open that takes the entry out of the
        // index.
        EXPECT_EQ(cache.EntryCount(), 0u) << c.meaning;
    }
}

TEST_F(UrlCacheTest, OneWriterPerUrlAndNothingLeftByAnAbort)
{
    UrlCache cache(m_folder, 1 << 20);
    {
        // While this writer lives, a second one for the same URL is refused, but another URL is
        // free. The writer for the other URL is a temporary and ends at once without a commit, so
        // it must leave no file either.
        UrlCache::Writer first = cache.BeginEntry("http://h/a", "", kHeader, 1);
        ASSERT_TRUE(first.Valid());
        EXPECT_FALSE(cache.BeginEntry("http://h/a", "", kHeader, 1).Valid());
        EXPECT_TRUE(cache.BeginEntry("http://h/b", "", kHeader, 1).Valid());
        first.Append("part", 4);
        // Leaves without a commit.
    }
    EXPECT_EQ(cache.EntryCount(), 0u);
    EXPECT_EQ(FilesIn(m_folder), 0u);
    // The abandoned writer must have released the URL as well, or this store would be refused.
    EXPECT_TRUE(Store(cache, "http://h/a", "now"));
}

TEST_F(UrlCacheTest, ReaderKeepsItsEntryWhileANewerOneReplacesIt)
{
    UrlCache cache(m_folder, 1 << 20);
    ASSERT_TRUE(Store(cache, "http://h/r", std::string(100000, 'o')));
    CachedPage old;
    ASSERT_EQ(cache.Open("http://h/r", old), 1);
    ASSERT_TRUE(Store(cache, "http://h/r", std::string(50000, 'n')));
    // Read only after the newer entry was committed, so the open page has to go on giving the body
    // it was opened on.
    EXPECT_EQ(ReadBody(old), std::string(100000, 'o'));
    CachedPage now;
    ASSERT_EQ(cache.Open("http://h/r", now), 1);
    EXPECT_EQ(ReadBody(now), std::string(50000, 'n'));
    EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST_F(UrlCacheTest, CeilingEvictsTheLeastRecentlyUsed)
{
    const std::string body(1000, 'b');
    // The size of one entry is measured in a separate store instead of being assumed. The URLs
    // used below have the same length and the same body, so each entry takes as much.
    UrlCache probe(m_home.Path("probe"), 1 << 20);
    ASSERT_TRUE(Store(probe, "http://h/1", body));
    const std::uint64_t entryBytes = probe.SizeBytes();

    // Room for three entries and 10 bytes: the fourth store must push out exactly one.
    UrlCache cache(m_folder, entryBytes * 3 + 10);
    ASSERT_TRUE(Store(cache, "http://h/1", body));
    ASSERT_TRUE(Store(cache, "http://h/2", body));
    ASSERT_TRUE(Store(cache, "http://h/3", body));
    CachedPage page;
    ASSERT_EQ(cache.Open("http://h/1", page), 1); // now the most recently used
    ASSERT_TRUE(Store(cache, "http://h/4", body));
    EXPECT_EQ(cache.EntryCount(), 3u);
    EXPECT_LE(cache.SizeBytes(), entryBytes * 3 + 10);
    // Entry 1 was opened after 3 was stored, which leaves 2 as the one unused for longest.
    for (const auto& [url, kept] :
         {std::pair{"http://h/1", 1}, {"http://h/2", 0}, {"http://h/3", 1}, {"http://h/4", 1}}) {
        CachedPage p;
        EXPECT_EQ(cache.Open(url, p), kept) << url;
    }
    // An answer larger than the whole ceiling is not kept at all.
    UrlCache::Writer writer = cache.BeginEntry("http://h/huge", "", kHeader, 1);
    // Four entries' worth is above the ceiling of three and 10 bytes, as one entry alone has over
    // 1000 bytes. The refusal must come without evicting the three entries already there.
    const std::string huge(entryBytes * 4, 'h');
    EXPECT_FALSE(writer.Append(huge.data(), huge.size()));
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(cache.EntryCount(), 3u);
}

// A small entry is held in memory once read; it is answered from there only while its file is
// the one it came from and the index still has it.
TEST_F(UrlCacheTest, HeldSmallEntryGoesWithItsFile)
{
    const std::string url = "http://h/p";
    // The replacement bodies used below are 10 bytes long like this one, so a stale copy cannot be
    // noticed by its length.
    const std::string body = "small body";
    std::uint64_t entryBytes = 0;
    {
        UrlCache probe(m_home.Path("probe"), 1 << 20);
        ASSERT_TRUE(Store(probe, url, body));
        entryBytes = probe.SizeBytes();
    }
    const std::string path = m_folder + "/" + UrlCache::KeyOf(url);
    // Writes another whole entry of the same URL under the name, as a new file.
    const auto putOtherFile = [&](const std::string& otherBody) {
        UrlCache other(m_home.Path("other"), 1 << 20);
        ASSERT_TRUE(Store(other, url, otherBody));
        // The rename puts a different file under the name in one step, without the cache under
        // test being told.
        fs::rename(m_home.Path("other") + "/" + UrlCache::KeyOf(url), path);
    };
    struct Case {
        const char* meaning;
        // A failed ASSERT inside one of these functions leaves only that function; the test itself
        // goes on with the reads.
        std::function<void(UrlCache&)> change;
        int found;             // what Open answers after the change
        const char* foundBody; // and the body then
    };
    const Case cases[] = {
        {"nothing changed", [](UrlCache&) {}, 1, "small body"},
        {"a new answer stored", [&](UrlCache& c) { ASSERT_TRUE(Store(c, url, "new answer")); }, 1,
         "new answer"},
        {"the file removed from outside", [&](UrlCache&) { fs::remove(path); }, 0, ""},
        {"cut short from outside",
         [&](UrlCache&) { fs::resize_file(path, fs::file_size(path) - 1); }, 0, ""},
        {"another file put in its place", [&](UrlCache&) { putOtherFile("other body"); }, 1,
         "other body"},
        {"evicted by newer entries",
         [&](UrlCache& c) {
             ASSERT_TRUE(Store(c, "http://h/q", body));
             ASSERT_TRUE(Store(c, "http://h/r", body));
         },
         0, ""},
        {"the store emptied", [](UrlCache& c) { c.Clear(); }, 0, ""},
    };
    for (const Case& test : cases) {
        fs::remove_all(m_folder);
        UrlCache cache(m_folder, entryBytes * 2 + 10);
        ASSERT_TRUE(Store(cache, url, body)) << test.meaning;
        for (int read = 0; read < 2; ++read) { // read from the file, then held
            CachedPage page;
            ASSERT_EQ(cache.Open(url, page), 1) << test.meaning;
            EXPECT_EQ(ReadBody(page), body) << test.meaning;
        }
        test.change(cache);
        // Two reads again: a miss must stay a miss, and a changed entry must be right both from
        // its file and once held.
        for (int read = 0; read < 2; ++read) {
            CachedPage page;
            EXPECT_EQ(cache.Open(url, page), test.found) << test.meaning << ", read " << read;
            if (test.found == 1) {
                EXPECT_EQ(ReadBody(page), test.foundBody) << test.meaning;
                EXPECT_EQ(page.Header, kHeader) << test.meaning;
            }
        }
    }
}

TEST_F(UrlCacheTest, ClearEmptiesTheStoreAndStartRemovesLeftTemporaries)
{
    {
        UrlCache cache(m_folder, 1 << 20);
        ASSERT_TRUE(Store(cache, "http://h/1", "one"));
        ASSERT_TRUE(Store(cache, "http://h/2", "two"));
        EXPECT_EQ(cache.EntryCount(), 2u);
        cache.Clear();
        EXPECT_EQ(cache.EntryCount(), 0u);
        EXPECT_EQ(cache.SizeBytes(), 0u);
        CachedPage page;
        EXPECT_EQ(cache.Open("http://h/1", page), 0);
    }
    // Written while no cache is open on the folder, as a process that ended in the middle of a
    // store would leave it.
    m_home.Write("Cache/.tmp-" + UrlCache::KeyOf("x") + "-1", "half written");
    UrlCache cache(m_folder, 1 << 20);
    EXPECT_EQ(cache.EntryCount(), 0u);
    // Counts files, not entries, so it proves both that the temporary was removed at the start and
    // that Clear had deleted the entry files.
    EXPECT_EQ(FilesIn(m_folder), 0u);
}

} // namespace

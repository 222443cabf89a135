#pragma once
// The web cache's store on disk: one file per URL, named after the SHA-256 of the URL, holding
// the time the answer was stored, the URL, the variant (the request header values that the
// answer's Vary names, as the caller describes them), the answer's header and its body. A file is
// written under a temporary name and renamed into place once whole, so a reader sees an old entry
// or a new one, never a mix; a reader keeps the file it opened even when a newer entry replaces it.
// Above the size ceiling the least recently used entries go.
//
// The store is shared by every connection; its lock guards the index only and is never held
// while a file is read or written.
//
// Small entries (the whole file within the first read) are held in memory once read, up to a
// budget, and answered from there while the file's name still leads to the same unchanged
// file: a look at the name instead of an open, a read and a close per answer. A held copy goes
// with its entry when the entry is replaced, evicted or cleared.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/RandomAccessFile.h"

// One entry as read back, its body file open. A small page's body came in with the header, so
// answering it reads the file no more; a small entry held in memory opens no file at all.
class CachedPage {
public:
    std::string Url;
    std::string Variant;      // as given to BeginEntry: one line, empty for an answer without Vary
    std::string Header;       // the header lines up to and including the empty line
    std::time_t SyncTime = 0; // when the answer was stored (seconds since the epoch, UTC)
    std::uint64_t BodyBytes = 0;

    // Copies the next bytes of the body into buffer: their count, 0 at the body's end, -1 when
    // the file cannot be read.
    long ReadBody(char* buffer, std::size_t size);

private:
    friend class UrlCache;
    platform::CRandomAccessFile m_file;
    std::shared_ptr<const std::string> m_start; // the file's first bytes; the body's first ones
    std::size_t m_startTaken = 0;               // from here on are still to be handed out
    std::uint64_t m_fileOffset = 0;             // where the body goes on in the file after m_start
    std::uint64_t m_fileLeft = 0;               // body bytes still in the file
};

class UrlCache {
public:
    // folder: created when missing. limitBytes: the ceiling on the bytes of all entries.
    UrlCache(std::string folder, std::uint64_t limitBytes);
    ~UrlCache();
    UrlCache(const UrlCache&) = delete;
    UrlCache& operator=(const UrlCache&) = delete;

    // The store in use for folder and ceiling: one per process, made anew when either changes.
    static std::shared_ptr<UrlCache> Shared(const std::string& folder, std::uint64_t limitBytes);

    // 1 and the page, its body file open, when url has a whole entry; else 0.
    int Open(const std::string& url, CachedPage& page);

    // Writes one entry. Invalid (Valid() false) when another writer of the same URL is at work:
    // the first one's answer is stored, the others' are not.
    class Writer {
    public:
        Writer() = default;
        Writer(Writer&& other) noexcept;
        Writer& operator=(Writer&& other) noexcept;
        ~Writer();
        bool Valid() const { return m_cache != nullptr; }
        // false when the write failed or the entry grew past the ceiling: the entry is then
        // dropped and the writer is no longer valid.
        bool Append(const char* data, std::size_t length);
        // Puts the whole entry in place (replacing an older one). false when it failed.
        bool Commit();
        // Drops what was written.
        void Abort();

    private:
        friend class UrlCache;
        UrlCache* m_cache = nullptr;
        std::string m_key;
        std::string m_tempPath;
        std::ofstream m_file;
        std::uint64_t m_bodyBytes = 0;
        std::uint64_t m_fileBytes = 0;
        std::streamoff m_fieldOffset = 0; // where the body's length goes at the commit
    };
    // variant: one line (no CR or LF) that tells which requests the answer serves.
    Writer BeginEntry(const std::string& url, const std::string& variant, const std::string& header,
                      std::time_t syncTime);

    // The bytes and the number of the entries held.
    std::uint64_t SizeBytes();
    std::size_t EntryCount();
    // Removes every entry (readers keep the files they have open).
    void Clear();

    const std::string& Folder() const { return m_folder; }
    // The file name of url's entry: the SHA-256 of the URL in lower-case hexadecimal.
    static std::string KeyOf(const std::string& url);

private:
    // A small entry's whole file, as read once.
    struct HeldEntry {
        platform::FileIdentity Identity; // the file it came from
        std::shared_ptr<const std::string> Bytes;
        std::string Variant;
        std::string Header;
        std::time_t SyncTime = 0;
        std::size_t BodyStart = 0;
        std::uint64_t BodyBytes = 0;
    };
    struct IndexEntry {
        std::uint64_t Bytes = 0;
        std::list<std::string>::iterator Use; // position in m_useOrder
        std::uint64_t Version = 0;            // a new one for every entry put in place
        std::shared_ptr<const HeldEntry> Held;
    };
    std::string EntryPath(const std::string& key) const;
    static bool ReadEntryStart(const std::string& path, const std::string& url, CachedPage& page,
                               platform::FileIdentity& identity);
    static void FillFromHeld(const HeldEntry& held, const std::string& url, CachedPage& page);
    // Keeps the page just read in memory when it is small and the entry is still the one seen
    // before the read (version).
    void HoldLocked(IndexEntry& entry, std::uint64_t version, const CachedPage& page,
                    const platform::FileIdentity& identity);
    void LoadIndexLocked();
    void TouchLocked(const std::string& key);
    void ForgetLocked(const std::string& key);
    void EndWriter(const std::string& key);
    // Puts a written entry into the index and evicts what the ceiling asks for.
    void AddLocked(const std::string& key, std::uint64_t bytes);

    const std::string m_folder;
    const std::uint64_t m_limitBytes;
    std::shared_mutex m_lock;
    bool m_indexLoaded = false;
    std::unordered_map<std::string, IndexEntry> m_index;
    std::list<std::string> m_useOrder; // front: most recently used
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_heldBytes = 0; // of the entries held in memory
    std::uint64_t m_versions = 0;
    std::set<std::string> m_writing; // keys with a writer at work
    std::uint64_t m_tempCounter = 0;
};

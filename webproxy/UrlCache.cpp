#include "webproxy/UrlCache.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An entry file: this mark, the sync time, the URL, the variant, the header's length and the
// body's length (fixed width, written last), each on a line of its own; then the header and the
// body. Entries of an older mark are not read (their answers were stored without a variant):
// they count as absent and are replaced or evicted in time.
constexpr std::string_view kMark = "TarvixoCache 2";
constexpr std::size_t kEntryLines = 6;
constexpr int kBodyLengthDigits = 20;
constexpr std::string_view kTempPrefix = ".tmp-";
// A header longer than this is no header of ours.
constexpr std::uint64_t kMaxHeaderBytes = 1024 * 1024;
// The lines before the header (the URL the longest of them) fit into this.
constexpr std::uint64_t kMaxEntryLinesBytes = 1024 * 1024;
// One read brings the lines, the header and the whole body of a small page.
constexpr std::uint64_t kFirstReadBytes = 8 * 1024;
// Small entries held in memory, at most this many bytes of them.
constexpr std::uint64_t kHeldBudgetBytes = 8 * 1024 * 1024;

bool ParseNumber(std::string_view text, std::uint64_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool IsEntryName(const std::string& name)
{
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string BodyLengthField(std::uint64_t bytes)
{
    char field[kBodyLengthDigits + 2];
    std::snprintf(field, sizeof(field), "%0*llu\n", kBodyLengthDigits,
                  static_cast<unsigned long long>(bytes));
    return field;
}

} // namespace

UrlCache::UrlCache(std::string folder, std::uint64_t limitBytes)
    : m_folder(std::move(folder)), m_limitBytes(limitBytes)
{
}

UrlCache::~UrlCache() = default;

std::shared_ptr<UrlCache> UrlCache::Shared(const std::string& folder, std::uint64_t limitBytes)
{
    static std::mutex lock;
    static std::shared_ptr<UrlCache> current;
    static std::atomic<std::uint64_t> generation{0};
    // Each thread keeps the store it was last given for as long as no other replaced it, so
    // that a request takes no lock here.
    thread_local std::shared_ptr<UrlCache> given;
    thread_local std::uint64_t givenGeneration = 0;
    if (given && givenGeneration == generation.load(std::memory_order_acquire) &&
        given->m_folder == folder && given->m_limitBytes == limitBytes) {
        return given;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (!current || current->m_folder != folder || current->m_limitBytes != limitBytes) {
        current = std::make_shared<UrlCache>(folder, limitBytes);
        generation.fetch_add(1, std::memory_order_release);
    }
    given = current;
    givenGeneration = generation.load(std::memory_order_relaxed);
    return current;
}

std::string UrlCache::KeyOf(const std::string& url)
{
    // Fetched once: finding the algorithm by name on every call costs more than the hash of a
    // URL. Kept to the process's end, as threads may still hash while it exits.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(url.data(), url.size(), digest, &length, sha256 ? sha256 : EVP_sha256(),
                   nullptr) != 1) {
        return std::string(); // no key: the URL is neither looked up nor stored
    }
    static const char hex[] = "0123456789abcdef";
    std::string key;
    key.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 15];
    }
    return key;
}

std::string UrlCache::EntryPath(const std::string& key) const { return m_folder + "/" + key; }

// ---- reading ----

int UrlCache::Open(const std::string& url, CachedPage& page)
{
    // Every answer from the store passes here, and the lock is the one thing its connections
    // share: a page asked for again and again is the most recently used already, and its
    // readers share the lock and change nothing.
    const std::string key = KeyOf(url);
    if (key.empty()) {
        return 0;
    }
    const std::string path = EntryPath(key);
    std::shared_ptr<const HeldEntry> held;
    std::uint64_t version = 0;
    bool mostRecent = false;
    {
        std::shared_lock<std::shared_mutex> reading(m_lock);
        if (m_indexLoaded) {
            const auto it = m_index.find(key);
            if (it == m_index.end()) {
                return 0;
            }
            held = it->second.Held;
            version = it->second.Version;
            mostRecent = it->second.Use == m_useOrder.begin();
        }
    }
    if (held) {
        platform::FileIdentity now;
        if (platform::PathIdentity(path, now) && now.Unchanged(held->Identity)) {
            FillFromHeld(*held, url, page);
            if (mostRecent) {
                return 1;
            }
            std::lock_guard<std::shared_mutex> guard(m_lock);
            if (m_index.find(key) == m_index.end()) {
                return 0;
            }
            TouchLocked(key);
            return 1;
        }
        // Changed from outside: read as it is now.
    }
    platform::FileIdentity identity;
    const bool whole = ReadEntryStart(path, url, page, identity);
    const bool small = whole && page.m_fileLeft == 0;
    if (whole && mostRecent) {
        // Nothing to change unless the page is to be held.
        std::shared_lock<std::shared_mutex> reading(m_lock);
        const auto it = m_index.find(key);
        if (it != m_index.end() && it->second.Use == m_useOrder.begin() &&
            (!small || m_heldBytes + page.m_start->size() > kHeldBudgetBytes)) {
            return 1;
        }
    }
    std::lock_guard<std::shared_mutex> guard(m_lock);
    LoadIndexLocked();
    const auto it = m_index.find(key);
    if (it == m_index.end()) {
        return 0; // not an entry of this store
    }
    if (!whole) {
        // Gone (emptied from outside) or not one of ours: the index forgets it.
        ForgetLocked(key);
        return 0;
    }
    TouchLocked(key);
    if (small) {
        HoldLocked(it->second, version, page, identity);
    }
    return 1;
}

void UrlCache::HoldLocked(IndexEntry& entry, std::uint64_t version, const CachedPage& page,
                          const platform::FileIdentity& identity)
{
    // Another entry may have taken the name while the file was read: only the one seen before
    // the read is held, so a held copy is never older than its entry.
    if (version == 0 || entry.Version != version) {
        return;
    }
    const std::uint64_t bytes = page.m_start->size();
    const std::uint64_t before = entry.Held ? entry.Held->Bytes->size() : 0;
    if (m_heldBytes - before + bytes > kHeldBudgetBytes) {
        return;
    }
    auto held = std::make_shared<HeldEntry>();
    held->Identity = identity;
    held->Bytes = page.m_start;
    held->Variant = page.Variant;
    held->Header = page.Header;
    held->SyncTime = page.SyncTime;
    held->BodyStart = page.m_startTaken;
    held->BodyBytes = page.BodyBytes;
    entry.Held = std::move(held);
    m_heldBytes = m_heldBytes - before + bytes;
}

void UrlCache::FillFromHeld(const HeldEntry& held, const std::string& url, CachedPage& page)
{
    page.Url = url;
    page.Variant = held.Variant;
    page.Header = held.Header;
    page.SyncTime = held.SyncTime;
    page.BodyBytes = held.BodyBytes;
    page.m_start = held.Bytes;
    page.m_startTaken = held.BodyStart;
    page.m_fileOffset = held.Bytes->size();
    page.m_fileLeft = 0;
}

// Reads the entry's lines, its header and as much of the body as the first read brings.
bool UrlCache::ReadEntryStart(const std::string& path, const std::string& url, CachedPage& page,
                              platform::FileIdentity& identity)
{
    if (!page.m_file.OpenForReading(path) || !page.m_file.Identity(identity)) {
        return false;
    }
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(identity.Size);
    std::string start;
    // Reads the file's first want bytes (fewer when it is shorter); false when that fails.
    auto readFirst = [&](std::uint64_t want) {
        want = std::min(want, fileBytes);
        const std::size_t had = start.size();
        if (want <= had) {
            return true;
        }
        start.resize(static_cast<std::size_t>(want));
        const long read = page.m_file.ReadAt(static_cast<std::int64_t>(had), start.data() + had,
                                             start.size() - had);
        return read == static_cast<long>(start.size() - had);
    };
    if (!readFirst(kFirstReadBytes)) {
        return false;
    }
    // The lines before the header; a long URL may need a longer read (which moves the bytes:
    // the lines are kept as offsets until every read is done).
    std::size_t lineEnds[kEntryLines];
    std::size_t lineStart = 0;
    for (std::size_t& end : lineEnds) {
        end = start.find('\n', lineStart);
        while (end == std::string::npos && start.size() < fileBytes &&
               start.size() < kMaxEntryLinesBytes) {
            if (!readFirst(start.size() * 2)) {
                return false;
            }
            end = start.find('\n', lineStart);
        }
        if (end == std::string::npos) {
            return false;
        }
        lineStart = end + 1;
    }
    std::string_view lines[kEntryLines];
    for (std::size_t i = 0, begin = 0; i < kEntryLines; begin = lineEnds[i] + 1, ++i) {
        lines[i] = std::string_view(start).substr(begin, lineEnds[i] - begin);
    }
    std::uint64_t sync = 0, headerBytes = 0, bodyBytes = 0;
    if (lines[0] != kMark || !ParseNumber(lines[1], sync) || lines[2] != url ||
        !ParseNumber(lines[4], headerBytes) || headerBytes > kMaxHeaderBytes ||
        !ParseNumber(lines[5], bodyBytes) || lineStart + headerBytes > fileBytes ||
        fileBytes - lineStart - headerBytes != bodyBytes) {
        return false;
    }
    page.Variant = std::string(lines[3]); // before a longer read moves the bytes
    if (!readFirst(lineStart + headerBytes)) {
        return false;
    }
    page.Url = url;
    page.SyncTime = static_cast<std::time_t>(sync);
    page.BodyBytes = bodyBytes;
    page.Header = start.substr(lineStart, static_cast<std::size_t>(headerBytes));
    const std::size_t bodyStart = lineStart + static_cast<std::size_t>(headerBytes);
    page.m_fileOffset = start.size();
    page.m_fileLeft = bodyBytes - (start.size() - bodyStart);
    page.m_start = std::make_shared<const std::string>(std::move(start));
    page.m_startTaken = bodyStart;
    if (page.m_fileLeft == 0) {
        page.m_file.Close(); // all of it is in memory
    }
    return true;
}

long CachedPage::ReadBody(char* buffer, std::size_t size)
{
    const std::size_t started = m_start ? m_start->size() : 0;
    std::size_t copied = std::min(size, started - m_startTaken);
    if (copied > 0) {
        std::memcpy(buffer, m_start->data() + m_startTaken, copied);
    }
    m_startTaken += copied;
    if (copied == size || m_fileLeft == 0) {
        return static_cast<long>(copied);
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, m_fileLeft));
    const long read = m_file.ReadAt(static_cast<std::int64_t>(m_fileOffset), buffer + copied, want);
    if (read < 0) {
        return copied > 0 ? static_cast<long>(copied) : -1;
    }
    m_fileOffset += static_cast<std::uint64_t>(read);
    m_fileLeft -= static_cast<std::uint64_t>(read);
    if (read == 0) {
        m_fileLeft = 0; // the file ended before its body did
    }
    return static_cast<long>(copied) + read;
}

// ---- writing ----

UrlCache::Writer UrlCache::BeginEntry(const std::string& url, const std::string& variant,
                                      const std::string& header, std::time_t syncTime)
{
    Writer writer;
    if (url.find_first_of("\r\n") != std::string::npos ||
        variant.find_first_of("\r\n") != std::string::npos || header.size() > kMaxHeaderBytes) {
        return writer;
    }
    const std::string key = KeyOf(url);
    if (key.empty()) {
        return writer;
    }
    std::uint64_t counter = 0;
    {
        std::lock_guard<std::shared_mutex> guard(m_lock);
        LoadIndexLocked();
        if (!m_writing.insert(key).second) {
            return writer;
        }
        counter = ++m_tempCounter;
    }
    writer.m_cache = this;
    writer.m_key = key;
    writer.m_tempPath =
        m_folder + "/" + std::string(kTempPrefix) + key + "-" + std::to_string(counter);
    writer.m_file.open(writer.m_tempPath, std::ios::binary | std::ios::trunc);
    std::string prefix = std::string(kMark) + "\n" + std::to_string(syncTime) + "\n" + url + "\n" +
                         variant + "\n" + std::to_string(header.size()) + "\n" + BodyLengthField(0);
    writer.m_file << prefix << header;
    writer.m_fileBytes = prefix.size() + header.size();
    writer.m_fieldOffset = static_cast<std::streamoff>(prefix.size() - kBodyLengthDigits - 1);
    if (!writer.m_file || writer.m_fileBytes > m_limitBytes) {
        writer.Abort();
    }
    return writer;
}

UrlCache::Writer::Writer(Writer&& other) noexcept { *this = std::move(other); }

UrlCache::Writer& UrlCache::Writer::operator=(Writer&& other) noexcept
{
    if (this != &other) {
        Abort();
        m_cache = std::exchange(other.m_cache, nullptr);
        m_key = std::move(other.m_key);
        m_tempPath = std::move(other.m_tempPath);
        m_file = std::move(other.m_file);
        m_bodyBytes = other.m_bodyBytes;
        m_fileBytes = other.m_fileBytes;
        m_fieldOffset = other.m_fieldOffset;
    }
    return *this;
}

UrlCache::Writer::~Writer() { Abort(); }

bool UrlCache::Writer::Append(const char* data, std::size_t length)
{
    if (!m_cache) {
        return false;
    }
    m_file.write(data, static_cast<std::streamsize>(length));
    m_bodyBytes += length;
    m_fileBytes += length;
    if (!m_file || m_fileBytes > m_cache->m_limitBytes) {
        Abort();
        return false;
    }
    return true;
}

bool UrlCache::Writer::Commit()
{
    if (!m_cache) {
        return false;
    }
    // The body's length goes in last: an entry cut short never reads as whole.
    const std::string field = BodyLengthField(m_bodyBytes);
    m_file.seekp(m_fieldOffset);
    m_file.write(field.data(), static_cast<std::streamsize>(field.size()));
    m_file.close();
    bool ok = !m_file.fail();
    std::error_code error;
    if (ok) {
        fs::rename(m_tempPath, m_cache->EntryPath(m_key), error);
        ok = !error;
    }
    UrlCache* cache = std::exchange(m_cache, nullptr);
    if (!ok) {
        fs::remove(m_tempPath, error);
        cache->EndWriter(m_key);
        return false;
    }
    {
        std::lock_guard<std::shared_mutex> guard(cache->m_lock);
        cache->m_writing.erase(m_key);
        cache->AddLocked(m_key, m_fileBytes);
    }
    return true;
}

void UrlCache::Writer::Abort()
{
    if (!m_cache) {
        return;
    }
    m_file.close();
    std::error_code error;
    fs::remove(m_tempPath, error);
    std::exchange(m_cache, nullptr)->EndWriter(m_key);
}

void UrlCache::EndWriter(const std::string& key)
{
    std::lock_guard<std::shared_mutex> guard(m_lock);
    m_writing.erase(key);
}

// ---- index ----

void UrlCache::LoadIndexLocked()
{
    if (m_indexLoaded) {
        return;
    }
    m_indexLoaded = true;
    std::error_code error;
    fs::create_directories(m_folder, error);
    struct Found {
        std::string Key;
        std::uint64_t Bytes;
        fs::file_time_type Time;
    };
    std::vector<Found> found;
    for (const fs::directory_entry& item : fs::directory_iterator(m_folder, error)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(kTempPrefix, 0) == 0) {
            // Left by a writer that never finished (a crash).
            fs::remove(item.path(), error);
        } else if (IsEntryName(name) && item.is_regular_file(error)) {
            found.push_back({name, item.file_size(error), item.last_write_time(error)});
        }
    }
    // Oldest first, so that the newest ends up at the front of the use order.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.Time < b.Time; });
    for (const Found& entry : found) {
        AddLocked(entry.Key, entry.Bytes);
    }
}

void UrlCache::TouchLocked(const std::string& key)
{
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_useOrder.splice(m_useOrder.begin(), m_useOrder, it->second.Use);
    }
}

void UrlCache::ForgetLocked(const std::string& key)
{
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_totalBytes -= it->second.Bytes;
        if (it->second.Held) {
            m_heldBytes -= it->second.Held->Bytes->size();
        }
        m_useOrder.erase(it->second.Use);
        m_index.erase(it);
    }
}

void UrlCache::AddLocked(const std::string& key, std::uint64_t bytes)
{
    ForgetLocked(key);
    m_useOrder.push_front(key);
    m_index[key] = IndexEntry{bytes, m_useOrder.begin(), ++m_versions, nullptr};
    m_totalBytes += bytes;
    std::error_code error;
    while (m_totalBytes > m_limitBytes && m_useOrder.size() > 1) {
        const std::string oldest = m_useOrder.back();
        ForgetLocked(oldest);
        fs::remove(EntryPath(oldest), error);
    }
}

std::uint64_t UrlCache::SizeBytes()
{
    std::lock_guard<std::shared_mutex> guard(m_lock);
    LoadIndexLocked();
    return m_totalBytes;
}

std::size_t UrlCache::EntryCount()
{
    std::lock_guard<std::shared_mutex> guard(m_lock);
    LoadIndexLocked();
    return m_index.size();
}

void UrlCache::Clear()
{
    std::lock_guard<std::shared_mutex> guard(m_lock);
    LoadIndexLocked();
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(m_folder, error)) {
        if (IsEntryName(item.path().filename().string())) {
            fs::remove(item.path(), error);
        }
    }
    m_index.clear();
    m_useOrder.clear();
    m_totalBytes = 0;
    m_heldBytes = 0;
}

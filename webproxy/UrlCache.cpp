#include "webproxy/UrlCache.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An entry file: this mark, the sync time, the URL, the header's length and the body's length
// (fixed width, written last), each on a line of its own; then the header and the body.
constexpr std::string_view kMark = "TarvixoCache 1";
constexpr int kBodyLengthDigits = 20;
constexpr std::string_view kTempPrefix = ".tmp-";
// A header longer than this is no header of ours.
constexpr std::uint64_t kMaxHeaderBytes = 1024 * 1024;

bool ReadNumberLine(std::istream& in, std::uint64_t& value)
{
    std::string line;
    if (!std::getline(in, line) || line.empty()) {
        return false;
    }
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    return error == std::errc() && end == line.data() + line.size();
}

bool IsEntryName(const std::string& name)
{
    return name.size() == 64 &&
           std::all_of(name.begin(), name.end(), [](char c) {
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
    std::lock_guard<std::mutex> guard(lock);
    if (!current || current->m_folder != folder || current->m_limitBytes != limitBytes) {
        current = std::make_shared<UrlCache>(folder, limitBytes);
    }
    return current;
}

std::string UrlCache::KeyOf(const std::string& url)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(url.data(), url.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < length; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 15];
    }
    return key;
}

std::string UrlCache::EntryPath(const std::string& key) const
{
    return m_folder + "/" + key;
}

// ---- reading ----

int UrlCache::Open(const std::string& url, CachedPage& page)
{
    const std::string key = KeyOf(url);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        LoadIndexLocked();
        if (m_index.find(key) == m_index.end()) {
            return 0;
        }
    }
    std::ifstream in(EntryPath(key), std::ios::binary);
    std::string mark;
    std::uint64_t sync = 0, headerBytes = 0, bodyBytes = 0;
    std::string storedUrl;
    bool whole = in && std::getline(in, mark) && mark == kMark && ReadNumberLine(in, sync) &&
                 std::getline(in, storedUrl) && storedUrl == url &&
                 ReadNumberLine(in, headerBytes) && headerBytes <= kMaxHeaderBytes &&
                 ReadNumberLine(in, bodyBytes);
    if (whole) {
        const std::streamoff bodyStart = in.tellg() + static_cast<std::streamoff>(headerBytes);
        in.seekg(0, std::ios::end);
        whole = in && static_cast<std::uint64_t>(in.tellg()) ==
                          static_cast<std::uint64_t>(bodyStart) + bodyBytes;
        if (whole) {
            in.seekg(bodyStart - static_cast<std::streamoff>(headerBytes));
            page.Header.resize(headerBytes);
            in.read(page.Header.data(), static_cast<std::streamsize>(headerBytes));
            whole = static_cast<bool>(in);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!whole) {
        // Gone (emptied from outside) or not one of ours: the index forgets it.
        ForgetLocked(key);
        return 0;
    }
    TouchLocked(key);
    page.Url = url;
    page.SyncTime = static_cast<std::time_t>(sync);
    page.BodyBytes = bodyBytes;
    page.Body = std::move(in);
    return 1;
}

// ---- writing ----

UrlCache::Writer UrlCache::BeginEntry(const std::string& url, const std::string& header,
                                      std::time_t syncTime)
{
    Writer writer;
    if (url.find_first_of("\r\n") != std::string::npos || header.size() > kMaxHeaderBytes) {
        return writer;
    }
    const std::string key = KeyOf(url);
    std::uint64_t counter = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        LoadIndexLocked();
        if (!m_writing.insert(key).second) {
            return writer;
        }
        counter = ++m_tempCounter;
    }
    writer.m_cache = this;
    writer.m_key = key;
    writer.m_tempPath = m_folder + "/" + std::string(kTempPrefix) + key + "-" +
                        std::to_string(counter);
    writer.m_file.open(writer.m_tempPath, std::ios::binary | std::ios::trunc);
    std::string prefix = std::string(kMark) + "\n" + std::to_string(syncTime) + "\n" + url + "\n" +
                         std::to_string(header.size()) + "\n" + BodyLengthField(0);
    writer.m_file << prefix << header;
    writer.m_fileBytes = prefix.size() + header.size();
    writer.m_fieldOffset = static_cast<std::streamoff>(prefix.size() - kBodyLengthDigits - 1);
    if (!writer.m_file || writer.m_fileBytes > m_limitBytes) {
        writer.Abort();
    }
    return writer;
}

UrlCache::Writer::Writer(Writer&& other) noexcept
{
    *this = std::move(other);
}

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

UrlCache::Writer::~Writer()
{
    Abort();
}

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
        std::lock_guard<std::mutex> guard(cache->m_lock);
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
    std::lock_guard<std::mutex> guard(m_lock);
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
        m_useOrder.erase(it->second.Use);
        m_index.erase(it);
    }
}

void UrlCache::AddLocked(const std::string& key, std::uint64_t bytes)
{
    ForgetLocked(key);
    m_useOrder.push_front(key);
    m_index[key] = IndexEntry{bytes, m_useOrder.begin()};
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
    std::lock_guard<std::mutex> guard(m_lock);
    LoadIndexLocked();
    return m_totalBytes;
}

std::size_t UrlCache::EntryCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    LoadIndexLocked();
    return m_index.size();
}

void UrlCache::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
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
}

/*
 * Fetches a URL with one libcurl GET and hands the body, chunk by chunk, to a sink: a string, a
 * bounded buffer or a temporary file. The three public download functions each pick a sink and
 * call Get, which sets up the transfer; curl then calls OnBody for data and OnTransferInfo at
 * intervals, and both can stop it. Get also records a refusal per thread, so LastDownloadRefusal
 * must be read on the thread that downloaded, before its next download.
 */
#include "platform/HttpDownload.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

constexpr long CONNECT_TIMEOUT_S = 60;
// A transfer that moves no byte for this long is given up.
constexpr long STALL_TIMEOUT_S = 30;
constexpr long MAX_REDIRECTS = 5;

thread_local DownloadRefusal t_lastRefusal = DownloadRefusal::None;
std::mutex g_caMutex;
std::string g_caFile;
// Tells a path set to empty from one never set: once set, even an empty path keeps the environment
// from being asked.
bool g_caFileSet = false;

// Returns a copy made under the lock, so a later change of the path does not touch a transfer
// being set up. Empty means that curl's own CA setting stays in force.
std::string CaFile()
{
    std::lock_guard<std::mutex> guard(g_caMutex);
    if (g_caFileSet)
        return g_caFile;
    const char* fromEnvironment = std::getenv("TARVIXO_TEST_CA_FILE");
    return fromEnvironment ? fromEnvironment : "";
}

// Where each chunk goes; false from Deliver aborts the transfer.
class IChunkSink {
public:
    virtual ~IChunkSink() = default;
    virtual bool Deliver(const char* data, std::size_t size) = 0;
};

// What curl's callbacks share during one transfer. The pointers refer to objects of Get and its
// caller, so it is of use only while curl_easy_perform runs.
struct Transfer {
    CURL* Curl = nullptr;
    const DownloadOptions* Options = nullptr;
    IChunkSink* Sink = nullptr;
    std::uint64_t Total = 0;
    bool RangeSet = false;
};

// Without a KeepGoing flag a transfer cannot be cancelled; with one, the value 0 stops it.
bool StillWanted(const Transfer& transfer)
{
    return !transfer.Options->KeepGoing || transfer.Options->KeepGoing->load() != 0;
}

// Curl passes 1 as the second argument, so the third alone is the byte count. Returning anything
// but that count makes curl_easy_perform fail, and Get then returns false.
std::size_t OnBody(char* data, std::size_t, std::size_t size, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(transfer.Curl, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of a body other than the final 200 reaches the target.
    if (status != 200 || !StillWanted(transfer))
        return CURL_WRITEFUNC_ERROR;
    // Stays -1 when the server names no length, as with a chunked body; then no percentage is
    // reported, but Pump still runs.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.Total += size;
    if (IDownloadProgress* progress = transfer.Options->Progress) {
        if (!transfer.RangeSet) {
            progress->SetRange(0, 100);
            transfer.RangeSet = true;
        }
        // With 300 of 1200 bytes received the position is 25. Total already includes this chunk,
        // which the sink has yet to take.
        if (length > 0)
            progress->SetPos(
                static_cast<int>(transfer.Total * 100 / static_cast<std::uint64_t>(length)));
        progress->Pump();
    }
    // KeepGoing may have been cleared while the progress calls ran; the chunk is then kept from
    // the sink.
    if (!StillWanted(transfer))
        return CURL_WRITEFUNC_ERROR;
    return transfer.Sink->Deliver(data, size) ? size : CURL_WRITEFUNC_ERROR;
}

int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    // Also stops a transfer that stalls before its first byte.
    return StillWanted(transfer) ? 0 : 1;
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The URL as it is requested: without user and password, over TLS on port 443 whatever its
// scheme. Empty when it does not parse or names a scheme other than http and https.
std::string RequestUrl(const std::string& url)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> parts(curl_url());
    // Without flags curl refuses a URL that has no scheme instead of guessing one, so "host/file"
    // gives an empty result.
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    // Credentials written into the URL are dropped here; the ones sent are those in
    // DownloadOptions.
    curl_url_set(parts.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parts.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(parts.get(), CURLUPART_OPTIONS, nullptr, 0);
    char* scheme = nullptr;
    char* port = nullptr;
    curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parts.get(), CURLUPART_PORT, &port, 0);
    const std::string schemeText = scheme ? scheme : "";
    const bool port443 = port && std::string(port) == "443";
    curl_free(scheme);
    curl_free(port);
    if (schemeText != "http" && schemeText != "https")
        return {};
    if (schemeText == "http" && port443) {
        curl_url_set(parts.get(), CURLUPART_SCHEME, "https", 0);
        curl_url_set(parts.get(), CURLUPART_PORT, "443", 0);
    }
    char* full = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
        return {};
    std::string result = full;
    curl_free(full);
    return result;
}

// One GET; true when the status was 200 and the whole body reached the sink.
bool Get(const std::string& url, const DownloadOptions& options, IChunkSink& sink,
         std::uint64_t& total)
{
    // Reset before the early returns, so that a refusal from an earlier download is not taken for
    // this one's.
    t_lastRefusal = DownloadRefusal::None;
    total = 0;
    const std::string requestUrl = RequestUrl(url);
    if (requestUrl.empty())
        return false;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return false;
    Transfer transfer;
    transfer.Curl = curl.get();
    transfer.Options = &options;
    transfer.Sink = &sink;
    // Curl keeps a pointer to this list rather than a copy, so it has to live until the transfer
    // is over.
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    // Append takes the old head and returns the list's head, so ownership leaves the pointer and
    // comes back to it.
    headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Limits redirects as well: a server cannot lead the transfer to another protocol such as file
    // or ftp.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Keeps curl from using signals for its timeouts, which would not work well with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
    // Less than one byte per second over the stall time ends the transfer. No limit is set on the
    // total time, so a slow but moving download may go on.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_S);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl check that the certificate was issued for the host being asked.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = CaFile();
    if (!caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    if (!options.User.empty()) {
        // With Basic as the only method, curl sends the credentials with the first request instead
        // of waiting for a 401.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, options.User.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, options.Password.c_str());
        // Credentials go to the named host only, never to where a redirect leads.
        curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line OnTransferInfo would not run and a
    // silent transfer could not be cancelled.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    // Read even when the transfer failed: OnBody aborts on the body of a 401 or 402, yet the
    // status is still known and tells the caller why.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status == 401)
        t_lastRefusal = DownloadRefusal::AccessDenied;
    else if (status == 402)
        t_lastRefusal = DownloadRefusal::AccountExpired;
    total = transfer.Total;
    // CURLE_PARTIAL_FILE: the body ended before its Content-Length.
    return result == CURLE_OK && status == 200;
}

class StringSink : public IChunkSink {
public:
    bool Deliver(const char* data, std::size_t size) override
    {
        Body.append(data, size);
        return true;
    }
    std::string Body;
};

class BufferSink : public IChunkSink {
public:
    BufferSink(std::vector<char>& out, std::size_t capacity) : m_out(out), m_capacity(capacity) {}
    bool Deliver(const char* data, std::size_t size) override
    {
        // The subtraction cannot wrap because the buffer starts empty and never grows past the
        // capacity. With capacity 10 and 8 bytes held, a chunk of 3 is refused whole and the
        // transfer fails.
        if (size > m_capacity - m_out.size())
            return false;
        m_out.insert(m_out.end(), data, data + size);
        return true;
    }

private:
    std::vector<char>& m_out;
    std::size_t m_capacity;
};

// A temporary file beside the target, created at the first chunk (so only after a 200).
class TempFileSink : public IChunkSink {
public:
    explicit TempFileSink(const std::string& target) : m_target(target) {}
    ~TempFileSink() override
    {
        m_fd.Reset();
        // The path is still set unless Commit succeeded, so a failed or cancelled download leaves
        // no temporary file behind.
        if (!m_tempPath.empty())
            ::unlink(m_tempPath.c_str());
    }
    bool Deliver(const char* data, std::size_t size) override
    {
        if (!m_fd && !Open())
            return false;
        while (size > 0) {
            // A write may take only part of the data, so the loop goes on from where it stopped.
            const ssize_t written = ::write(m_fd.Get(), data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }
    // Moves the complete file over the target; false leaves the target as it was.
    bool Commit()
    {
        // No chunk came, so there is no temporary file to move.
        if (!m_fd)
            return false;
        // The data is flushed before the rename; otherwise a crash could leave the target's name
        // on a file whose contents never reached the disk.
        const bool synced = ::fsync(m_fd.Get()) == 0;
        m_fd.Reset();
        if (!synced || ::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
            return false;
        // Keeps the destructor from unlinking a path that is no longer this object's.
        m_tempPath.clear();
        return true;
    }

private:
    bool Open()
    {
        // The file sits in the target's directory because rename cannot cross file systems.
        // mkstemp writes the chosen name into pattern itself.
        std::string pattern = m_target + ".part-XXXXXX";
        m_fd.Reset(::mkstemp(pattern.data()));
        if (!m_fd)
            return false;
        m_tempPath = pattern;
        // mkstemp makes 0600; a downloaded file gets the usual mode under the umask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_fd.Get(), 0666 & ~mask);
        return true;
    }

    std::string m_target;
    std::string m_tempPath;
    UniqueDescriptor m_fd;
};

} // namespace

DownloadRefusal LastDownloadRefusal() { return t_lastRefusal; }

void SetDownloadCaFileForTest(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_caMutex);
    g_caFile = path;
    g_caFileSet = true;
}

// Returns 0 for a failure and for an empty body alike, and in both cases an existing file at path
// stays as it was. Commit comes last, so only a complete body replaces it.
std::uint64_t HttpDownloadToFile(const std::string& url, const std::string& path,
                                 const DownloadOptions& options)
{
    TempFileSink sink(path);
    std::uint64_t total = 0;
    if (!Get(url, options, sink, total) || total == 0 || !sink.Commit())
        return 0;
    return total;
}

// An empty result means either a failure or an empty body; a body cut short is thrown away.
std::string HttpDownloadToString(const std::string& url, const DownloadOptions& options)
{
    StringSink sink;
    std::uint64_t total = 0;
    if (!Get(url, options, sink, total))
        return {};
    // A member of a local object is not moved on return by itself, so without std::move the body
    // would be copied.
    return std::move(sink.Body);
}

std::uint64_t HttpDownloadToBuffer(const std::string& url, std::vector<char>& out,
                                   std::size_t capacity, const DownloadOptions& options)
{
    // BufferSink counts what the vector already holds against the capacity, so old contents must
    // go first.
    out.clear();
    BufferSink sink(out, capacity);
    std::uint64_t total = 0;
    if (!Get(url, options, sink, total)) {
        // Chunks that arrived before the failure are dropped, so the caller never sees part of a
        // body.
        out.clear();
        return 0;
    }
    return total;
}

} // namespace platform

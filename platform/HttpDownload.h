#pragma once
// Blocking HTTP and HTTPS GET requests on the calling thread (libcurl). A download succeeds
// only with status 200 and the whole body: a body cut short of its Content-Length, a stop
// through the continue flag or a failed write all fail. Files are written to a temporary file
// beside the target and renamed over it only when complete, so a failure never damages the
// file that was there. TLS is used for https URLs and for any URL on port 443, with the
// system's certificate store; a user name and password inside the URL are never sent.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A progress display that the download moves between chunks; Pump lets the caller's windows
// run while the download waits.
class IDownloadProgress {
public:
    virtual ~IDownloadProgress() = default;
    virtual void SetRange(int low, int high) = 0;
    virtual void SetPos(int pos) = 0;
    virtual void Pump() = 0;
};

struct DownloadOptions {
    IDownloadProgress* Progress = nullptr; // range 0..100, position total * 100 / length
    std::string User;                      // Basic credentials, sent only when a user is given
    std::string Password;
    const std::atomic<int>* KeepGoing = nullptr; // the download stops (failing) once it is 0
};

// Why the last download of this thread failed, where the status tells.
enum class DownloadRefusal { None, AccessDenied /* 401 */, AccountExpired /* 402 */ };
DownloadRefusal LastDownloadRefusal();

// The number of bytes written into path; 0 is failure (the old file is then untouched).
std::uint64_t HttpDownloadToFile(const std::string& url, const std::string& path,
                                 const DownloadOptions& options = {});
// The body with every byte kept (UTF-8 text); empty is failure.
std::string HttpDownloadToString(const std::string& url, const DownloadOptions& options = {});
// The body into out; a body larger than capacity fails. 0 is failure.
std::uint64_t HttpDownloadToBuffer(const std::string& url, std::vector<char>& out,
                                   std::size_t capacity, const DownloadOptions& options = {});

// Test seam: a CA file that replaces the system's certificate store ("" = the system's).
// Read from the environment variable TARVIXO_TEST_CA_FILE when not set here.
void SetDownloadCaFileForTest(const std::string& path);

} // namespace platform

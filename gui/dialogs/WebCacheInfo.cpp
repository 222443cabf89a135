/*
 * Measures a cache folder through a replaceable probe, or by adding up the sizes of the regular
 * files below it. A folder that cannot be opened counts as 0 KB.
 */
#include "gui/dialogs/WebCacheInfo.h"

#include <filesystem>
#include <mutex>

namespace {

std::mutex g_probeLock;
WebCacheProbe g_probe;

WebCacheFacts WalkCacheFolder(const std::string& folder)
{
    WebCacheFacts facts;
    facts.Folder = folder;
    std::uint64_t bytes = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             facts.Folder, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Kept apart from error: a file that cannot be measured is skipped, while a failing
        // iteration ends the walk.
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError)
                bytes += size;
        }
    }
    facts.SizeKB = bytes >> 10;
    return facts;
}

} // namespace

void SetWebCacheProbe(WebCacheProbe probe)
{
    std::lock_guard lock(g_probeLock);
    g_probe = std::move(probe);
}

WebCacheFacts ProbeWebCache(const std::string& folder)
{
    WebCacheProbe probe;
    {
        // The probe is copied under the lock and run outside it, so a slow one does not block
        // SetWebCacheProbe.
        std::lock_guard lock(g_probeLock);
        probe = g_probe;
    }
    return probe ? probe(folder) : WalkCacheFolder(folder);
}

std::uint64_t CacheSizeMB(std::uint64_t sizeKB) { return sizeKB >> 10; }

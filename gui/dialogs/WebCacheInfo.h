#pragma once
// What the options sheet shows of the web cache: its folder and the size of what it holds.
// The cache store can install its own probe; until then the folder "Cache" of the program
// folder is measured.
#include <cstdint>
#include <functional>
#include <string>

struct WebCacheFacts {
    std::string Folder;
    std::uint64_t SizeKB = 0;
};

using WebCacheProbe = std::function<WebCacheFacts()>;

// Replaces the probe; an empty function restores the folder walk.
void SetWebCacheProbe(WebCacheProbe probe);
// Asks the probe in force; may take long for a large cache, so not on the GUI thread.
WebCacheFacts ProbeWebCache();
// Whole megabytes of a size in KB (rounded down).
std::uint64_t CacheSizeMB(std::uint64_t sizeKB);

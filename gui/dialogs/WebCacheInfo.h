#pragma once
// What the options sheet shows of the web cache: its folder and the size of what it holds.
// The folder is the one the engine stores into (WebCacheFolder of the settings); the probe in
// force measures it, by default with a walk through the folder. Tests and the picture gallery
// install probes of their own.
#include <cstdint>
#include <functional>
#include <string>

struct WebCacheFacts {
    std::string Folder;
    std::uint64_t SizeKB = 0;
};

using WebCacheProbe = std::function<WebCacheFacts(const std::string& folder)>;

// Replaces the probe; an empty function restores the folder walk.
void SetWebCacheProbe(WebCacheProbe probe);
// Asks the probe in force about folder; may take long for a large cache, so not on the GUI
// thread.
WebCacheFacts ProbeWebCache(const std::string& folder);
// Whole megabytes of a size in KB (rounded down).
std::uint64_t CacheSizeMB(std::uint64_t sizeKB);

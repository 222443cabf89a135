#pragma once
// Fetching the language list and the language files from the language server into the
// language folder. Each file is replaced only when its download is complete, so a failed
// download leaves the file that was there.
#include <string>
#include <string_view>

// The language server's base address (scheme and host), [System] LanguageServer.
std::string LanguageServerBase();
// base + "/" + lower-case product + "/language/language.xml".
std::string LanguageListUrl(std::string_view productName);
// Downloads the list into "Language.xml"; true when it came whole.
bool DownloadLanguageList(const std::string& url);
// Downloads the file of a listed language from its URL; false when the list is missing or
// does not name the code, or the download failed.
bool DownloadLanguageFile(std::string_view code);
bool LanguageListExists();

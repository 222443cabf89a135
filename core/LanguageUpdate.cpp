/*
 * Fetches the language list and single language files over HTTP into the language folder. The list
 * has to be on disk first, because DownloadLanguageFile looks up a file's address in it by
 * language code. The list's own address is put together from the configured server and the product
 * name.
 */
#include "core/LanguageUpdate.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/Language.h"
#include "core/Settings.h"
#include "platform/HttpDownload.h"
#include "platform/IniFile.h"

namespace {

constexpr const char* DEFAULT_LANGUAGE_SERVER = "https://tarvixo.example";

std::string ListPath()
{
    return (std::filesystem::path(GetLanguageDir()) / "Language.xml").string();
}

} // namespace

std::string LanguageServerBase()
{
    std::string base = platform::IniFile::GetProfileString(
        CSettings::GetIniPath(), "System", "LanguageServer", DEFAULT_LANGUAGE_SERVER);
    // LanguageListUrl adds its own slash, so trailing ones go: "host//" becomes "host".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string LanguageListUrl(std::string_view productName)
{
    std::string product(productName);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(product.begin(), product.end(), product.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return LanguageServerBase() + "/" + product + "/language/language.xml";
}

bool DownloadLanguageList(const std::string& url)
{
    return platform::HttpDownloadToFile(url, ListPath()) != 0;
}

bool DownloadLanguageFile(std::string_view code)
{
    const std::string url = GetLanguageFileUrl(code);
    if (url.empty())
        return false;
    // GetLanguageFileName keeps the file inside the language folder whatever the list says.
    return platform::HttpDownloadToFile(url, GetLanguageFilePath(code)) != 0;
}

bool LanguageListExists()
{
    // With an error_code, exists returns false on a failure instead of throwing.
    std::error_code error;
    return std::filesystem::exists(ListPath(), error);
}

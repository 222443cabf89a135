#include "platform/CurlLibrary.h"

#include <curl/curl.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/ModuleLoader.h"

namespace {

constexpr const char* CurlLibraryFile = "libcurl.so.4";

struct CurlFunctions {
    decltype(&curl_global_init) GlobalInit = nullptr;
    decltype(&curl_easy_init) EasyInit = nullptr;
    decltype(&curl_easy_setopt) EasySetopt = nullptr;
    decltype(&curl_easy_perform) EasyPerform = nullptr;
    decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
    decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
    decltype(&curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&curl_slist_append) SlistAppend = nullptr;
    decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
    decltype(&curl_url) Url = nullptr;
    decltype(&curl_url_set) UrlSet = nullptr;
    decltype(&curl_url_get) UrlGet = nullptr;
    decltype(&curl_url_cleanup) UrlCleanup = nullptr;
    decltype(&curl_free) Free = nullptr;
    // What the library's one global initialisation answered.
    CURLcode Initialised = CURLE_FAILED_INIT;
};

// Every function or none: a library that lacks one is not used at all. The library's global
// initialisation, which must not run in two threads at once nor after an easy handle exists,
// runs here once, before any call reaches the library.
const CurlFunctions& Curl()
{
    static CurlFunctions functions;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        CurlFunctions found;
        platform::CLibraryBinding library(CurlLibraryFile, platform::LibraryScope::Own);
        library.Bind("curl_global_init", found.GlobalInit)
            .Bind("curl_easy_init", found.EasyInit)
            .Bind("curl_easy_setopt", found.EasySetopt)
            .Bind("curl_easy_perform", found.EasyPerform)
            .Bind("curl_easy_getinfo", found.EasyGetinfo)
            .Bind("curl_easy_cleanup", found.EasyCleanup)
            .Bind("curl_easy_strerror", found.EasyStrerror)
            .Bind("curl_slist_append", found.SlistAppend)
            .Bind("curl_slist_free_all", found.SlistFreeAll)
            .Bind("curl_url", found.Url)
            .Bind("curl_url_set", found.UrlSet)
            .Bind("curl_url_get", found.UrlGet)
            .Bind("curl_url_cleanup", found.UrlCleanup)
            .Bind("curl_free", found.Free);
        if (library.Complete("nothing is fetched")) {
            found.Initialised = found.GlobalInit(CURL_GLOBAL_DEFAULT);
            functions = found;
        }
    });
    return functions;
}

} // namespace

namespace platform {

bool LoadCurl() { return Curl().GlobalInit != nullptr; }

} // namespace platform

// libcurl's own functions, passed on to the loaded library. The parentheses keep the names
// clear of the macros of <curl/curl.h>. They stay inside the program (hidden): exported, they
// would take the place of the library's own functions in the library's calls to itself.
#pragma GCC visibility push(hidden)

// The library was initialised when it was loaded; a caller's own call only learns how that went.
CURLcode(curl_global_init)(long /*flags*/) { return Curl().Initialised; }

CURL*(curl_easy_init)() { return Curl().EasyInit ? Curl().EasyInit() : nullptr; }

CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...)
{
    if (!Curl().EasySetopt)
        return CURLE_FAILED_INIT;
    // One argument, of the type that the option's number range gives (as libcurl reads it).
    std::va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_OK;
    // long and curl_off_t are one type on 64-bit Linux only: the branches stay apart.
    // NOLINTBEGIN(bugprone-branch-clone)
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = Curl().EasySetopt(curl, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = Curl().EasySetopt(curl, option, va_arg(arguments, curl_off_t));
    else
        result = Curl().EasySetopt(curl, option, va_arg(arguments, void*));
    // NOLINTEND(bugprone-branch-clone)
    va_end(arguments);
    return result;
}

CURLcode(curl_easy_perform)(CURL* curl)
{
    return Curl().EasyPerform ? Curl().EasyPerform(curl) : CURLE_FAILED_INIT;
}

CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...)
{
    if (!Curl().EasyGetinfo)
        return CURLE_FAILED_INIT;
    // Every kind of information is given a pointer to write to.
    std::va_list arguments;
    va_start(arguments, info);
    const CURLcode result = Curl().EasyGetinfo(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

void(curl_easy_cleanup)(CURL* curl)
{
    if (Curl().EasyCleanup)
        Curl().EasyCleanup(curl);
}

const char*(curl_easy_strerror)(CURLcode code)
{
    return Curl().EasyStrerror ? Curl().EasyStrerror(code) : "libcurl is not available";
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* text)
{
    return Curl().SlistAppend ? Curl().SlistAppend(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list)
{
    if (Curl().SlistFreeAll)
        Curl().SlistFreeAll(list);
}

CURLU*(curl_url)() { return Curl().Url ? Curl().Url() : nullptr; }

CURLUcode(curl_url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags)
{
    return Curl().UrlSet ? Curl().UrlSet(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode(curl_url_get)(CURLU* url, CURLUPart part, char** content, unsigned int flags)
{
    return Curl().UrlGet ? Curl().UrlGet(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

void(curl_url_cleanup)(CURLU* url)
{
    if (Curl().UrlCleanup)
        Curl().UrlCleanup(url);
}

void(curl_free)(void* pointer)
{
    if (Curl().Free)
        Curl().Free(pointer);
}

#pragma GCC visibility pop

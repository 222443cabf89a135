#pragma once
// libcurl, loaded when it is first used rather than at the start: it brings a TLS stack,
// LDAP, SSH and more (about 3 MB of an idle engine's memory), and an engine that fetches
// nothing (no ftp:// or gopher:// URL, no web script, no update) never needs it.
//
// CurlLibrary.cpp defines the libcurl functions that the program calls, each passing the call
// on to the library it loads on the first call; callers include <curl/curl.h> and call them as
// usual. The library's global initialisation runs once, when it is loaded; callers never need
// curl_global_init. Without the library every call fails as libcurl's own calls fail (null
// handles, error codes), and the failure is said once on standard error.
namespace platform {

// Loads libcurl (once); whether it is there.
bool LoadCurl();

} // namespace platform

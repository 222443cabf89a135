#pragma once
// The three HTML pages sent to refused clients (web/authinfo-*.htm in the program folder, or
// the built-in ones) and the proxy auto-config text (AutoProxy.pac).
#include <string>

enum class RefusalPage { Account, Site, Content };

// The file name of a page, relative to the program folder ("web/authinfo-account.htm" ...).
const char* RefusalPageFile(RefusalPage page);
// The built-in page: a "403 Forbidden" status line and headers, then the HTML; lines
// separated by CR LF, no line break at the end.
std::string BuiltInRefusalPage(RefusalPage page);

// The page as stored in its file (read as UTF-8, a byte-order mark kept), or the built-in page
// when the file cannot be read. An empty file gives an empty page.
std::string ReadRefusalPage(const std::string& appDir, RefusalPage page);
// Writes the page to its file (folder "web" created when missing); 1 on success.
int WriteRefusalPage(const std::string& appDir, RefusalPage page, const std::string& html);

// The first (at most) 65536 bytes of AutoProxy.pac; empty when the file is missing.
std::string ReadPacFile(const std::string& appDir);

#pragma once
// The title of an HTML page from one relayed block, for the access log.
#include <string>
#include <string_view>

// 1 when "<title>" and "</title>" (any case) both lie in the block (read up to its first zero
// byte); title then holds the text between them with CR and LF removed, as UTF-8. The block is
// read as UTF-8 when it declares "charset=utf-8" in exactly these bytes; otherwise bytes that
// are not valid UTF-8 are read as Windows-1252.
int ExtractPageTitle(std::string_view block, std::string& title);

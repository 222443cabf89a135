#pragma once
// URL percent coding of form fields and query values, Base64 and hexadecimal digits.
#include <string>
#include <string_view>

#include "platform/Base64.h"

// Percent encoding of the text's UTF-8 form: A-Z a-z 0-9 - . _ are kept, a space becomes '+',
// every other byte becomes %XX in upper-case hex.
std::string UrlEncode(std::string_view text);
// Percent encoding of raw bytes for a query value that keeps only letters and digits: every
// white-space byte (blank, tab, CR, LF, VT, FF) becomes '+', every other byte %XX (upper case).
std::string UrlEncodeAlnum(std::string_view bytes);
// Percent encoding of one URL path segment: A-Z a-z 0-9 - . _ ~ are kept, every other byte
// (blank, '/', '?', '#' too) becomes %XX in upper-case hex.
std::string UrlEncodePathSegment(std::string_view bytes);
// The reverse: '+' becomes a space, %XX one byte (hex digits in either case); a '%' that is not
// followed by two hex digits is kept literally. The input is cut to 4095 bytes first.
// The decoded bytes are read as text with BytesToText.
std::string UrlDecode(std::string_view text);

// text with the password of a "scheme://user:password@host" URL in it replaced by "***": the
// access log never holds one.
std::string HideUrlPassword(const std::string& text);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);
// Every byte as two lower-case hexadecimal digits.
std::string HexEncode(std::string_view bytes);

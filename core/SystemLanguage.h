#pragma once
// The system's language as the three-letter codes of the language list ("ENU", "DEU", ...).
#include <string>
#include <string_view>

// The code of a POSIX locale name such as "de_DE.UTF-8" or "pt_BR"; empty for "C", "POSIX"
// and languages the table does not know.
std::string LocaleToLanguageCode(std::string_view locale);
// The user's locale (LC_ALL, else LC_MESSAGES, else LANG) and, when that gives no code, the
// system's default locale (/etc/default/locale, which a service without a user locale has);
// empty when neither gives one.
std::string GetSystemLanguageCode();
// Test seam: the file read for the system's default locale ("" restores the default).
void SetSystemLocaleFileForTest(std::string path);

#pragma once
// Translation of the program's English texts. The "Language" folder beside the program holds
// "Language.xml" (the list of languages: root/LANG with ITEM = code, VALUE = display name,
// URL = where its file comes from; the URL's last segment names the file), "Language.ini"
// ([Settings] Language = the current code) and one UTF-8 INI file per language whose section
// [Language] maps an English text (CR and LF written as \r and \n) to its translation.
// Nothing is kept in memory: every lookup reads the files again, so a language switch takes
// effect at the next lookup, in every thread and process.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

std::string GetLanguageDir();
// The file name of a language's file in the language folder. Always a plain file name: a name
// from the list that would leave the folder gives "enu.ini".
std::string GetLanguageFileName(std::string_view code);
// The current code; the first call fixes it to the system's language when the list offers
// that language, else "ENU", and writes it into "Language.ini".
std::string GetCurrentLanguageCode();
std::string GetCurrentLanguageName();
// Makes code the current language ("Language.ini" [Settings] Language).
void SetCurrentLanguageCode(std::string_view code);
// Where a listed language's file comes from (its URL in the list); empty when not listed.
std::string GetLanguageFileUrl(std::string_view code);
// Path of a language's file in the language folder.
std::string GetLanguageFilePath(std::string_view code);

// The text in the current language, or the English text when there is no translation.
std::string Translate(std::string_view text);
// The same for a given code (empty means "ENU").
std::string TranslateTo(std::string_view text, std::string_view code);
// The string-table text of an id (empty when the id has none), translated.
std::string TranslateString(int id);
// For texts used as printf formats: a translation whose conversions ("%s", "%d", ...) differ
// from the English text's is not used, so a bad language file cannot break a format call.
std::string TranslateFormat(std::string_view format);
std::string TranslateFormatTo(std::string_view format, std::string_view code);

// Display names of the listed languages in list order ("English" alone without a list).
void GetLanguageNames(std::vector<std::string>& names);
// The code of the first language with that display name (exact), else "ENU".
std::string GetLanguageCodeByName(std::string_view name);
// The display name of the first language with that code (exact), else "English".
std::string GetLanguageNameByCode(std::string_view code);

// INI access in UTF-8 with the profile rules. The read gives at most capacity - 1 UTF-16
// units and at most 1023 bytes (never a broken character); returns the units placed in out.
int GetProfileStringUtf8(std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::string& out, std::size_t capacity,
                         const std::string& file);
// The "key=value" entries of a section, as many whole entries as fit into capacity units
// (each counted with its terminator, plus one closing terminator); returns the units counted
// before the closing terminator.
int GetProfileSectionUtf8(std::string_view section, std::vector<std::string>& entries,
                          std::size_t capacity, const std::string& file);
// Writes "key=value" (an empty value too); returns the value's length in UTF-16 units.
int WriteProfileStringUtf8(std::string_view section, std::string_view key, std::string_view value,
                           const std::string& file);

// Replaces CR and LF by the two-character escapes of the language files, and back.
std::string EscapeLanguageKey(std::string_view text);
std::string UnescapeLanguageValue(std::string_view text);
// The printf conversions of a format text in order ("%%" is not one).
std::vector<std::string> FormatConversions(std::string_view format);

/*
 * Finds the current language and translates texts through one INI file per language. A text is its
 * own key: it is escaped to fit one line, looked up in the file its language code leads to, and
 * unescaped again, with the source text as the result when there is no entry. The XML list maps
 * codes to display names and file URLs, and a small INI file keeps the chosen code. Nothing is
 * cached here, so each lookup reads the files again. A missing or unreadable list leads to the
 * English defaults or, for a URL, to an empty string.
 */
#include "core/Language.h"

#include <filesystem>
#include <pugixml.hpp>

#include "core/ProgramHelpers.h"
#include "core/StringTable.h"
#include "core/SystemLanguage.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

namespace {

constexpr std::string_view EnglishCode = "ENU";
constexpr std::string_view EnglishName = "English";
constexpr std::string_view EnglishFile = "enu.ini";
constexpr std::size_t ValueBufferUnits = 1024;
constexpr std::size_t MaxValueBytes = 1023;
constexpr std::size_t MaxListBytes = 4u << 20;

std::string LanguageFolderFile(std::string_view name)
{
    return (std::filesystem::path(GetLanguageDir()) / std::string(name)).string();
}

std::string LanguageChoiceFile() { return LanguageFolderFile("Language.ini"); }

// The language list; false when it is missing or cannot be parsed.
bool LoadLanguageList(pugi::xml_document& doc)
{
    std::string bytes;
    if (!platform::ReadWholeFile(LanguageFolderFile("Language.xml"), bytes, MaxListBytes))
        return false;
    // The parser works on its own copy of the buffer, so the document stays valid after bytes is
    // gone.
    return static_cast<bool>(doc.load_buffer(bytes.data(), bytes.size()));
}

// The LANG elements of every root element, in document order. The query is a constant:
// codes and names from outside are compared in code, never formatted into a query.
pugi::xpath_node_set ListedLanguages(const pugi::xml_document& doc)
{
    return doc.select_nodes("//root/LANG");
}

// The first listed language whose attribute equals value exactly. A value holding a single
// quote counts as not listed, as it always has.
pugi::xml_node FindLanguage(const pugi::xml_document& doc, const char* attribute,
                            std::string_view value)
{
    if (value.find('\'') != std::string_view::npos)
        return {};
    for (const pugi::xpath_node& node : ListedLanguages(doc)) {
        const pugi::xml_attribute attr = node.node().attribute(attribute);
        // An element without the attribute does not match, not even an empty value.
        if (attr && value == attr.value())
            return node.node();
    }
    return {};
}

// A name that stays inside the language folder: no separators, control characters or dots only.
bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Bytes from 0x80 up pass, so names in UTF-8 are accepted.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string SafeFileName(std::string name)
{
    if (!IsPlainFileName(name))
        return std::string(EnglishFile);
    return name;
}

void WriteLanguageChoice(std::string_view code)
{
    // Fails silently when the language folder is missing; the choice is then made again.
    platform::IniFile::Update(
        LanguageChoiceFile(),
        [&](platform::IniDocument& doc) { doc.SetString("Settings", "Language", code); }, 0644);
}

// The longest prefix of at most maxBytes that does not end inside a UTF-8 sequence.
std::string_view CutUtf8Bytes(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Steps back while the first byte left out is a continuation byte. With a two-byte character
    // at 1022 and 1023 and a limit of 1023, end moves to 1022 and the whole character is dropped.
    // Reading text[end] is valid because text is longer than maxBytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool IsConversionEnd(char c)
{
    return std::string_view("diouxXeEfFgGaAcspnSC").find(c) != std::string_view::npos;
}

} // namespace

std::string GetLanguageDir() { return AppFile("Language"); }

// A listed code takes the part of its URL after the last slash, and an unlisted one its own
// lower-case form: "DEU" gives "deu.ini". Without a list, without a slash, or with a name that
// would leave the folder, the result is the English file.
std::string GetLanguageFileName(std::string_view code)
{
    pugi::xml_document doc;
    if (!LoadLanguageList(doc))
        return std::string(EnglishFile);
    const pugi::xml_node lang = FindLanguage(doc, "ITEM", code);
    if (!lang)
        return SafeFileName(ToLowerAscii(code) + ".ini");
    const std::string_view url = lang.attribute("URL").value();
    const std::size_t slash = url.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(EnglishFile);
    return SafeFileName(std::string(url.substr(slash + 1)));
}

std::string GetLanguageFileUrl(std::string_view code)
{
    pugi::xml_document doc;
    if (!LoadLanguageList(doc))
        return {};
    // An unlisted code gives a null node, whose attribute reads as an empty string.
    return FindLanguage(doc, "ITEM", code).attribute("URL").value();
}

// A stored choice is returned without checking it against the list. Otherwise the system language
// is taken if listed, else English, and the result is stored, so once that write succeeds later
// calls stop at the first test.
std::string GetCurrentLanguageCode()
{
    std::string choice = CutToUtf16Units(
        platform::IniFile::GetProfileString(LanguageChoiceFile(), "Settings", "Language", ""),
        ValueBufferUnits - 1);
    if (!choice.empty())
        return choice;
    pugi::xml_document doc;
    std::string code(EnglishCode);
    if (LoadLanguageList(doc)) {
        const std::string system = GetSystemLanguageCode();
        if (!system.empty() && FindLanguage(doc, "ITEM", system))
            code = system;
    }
    WriteLanguageChoice(code);
    return code;
}

std::string GetCurrentLanguageName() { return GetLanguageNameByCode(GetCurrentLanguageCode()); }

void SetCurrentLanguageCode(std::string_view code) { WriteLanguageChoice(code); }

std::string GetLanguageFilePath(std::string_view code)
{
    return LanguageFolderFile(GetLanguageFileName(code.empty() ? EnglishCode : code));
}

std::string Translate(std::string_view text)
{
    if (text.empty())
        return {};
    return TranslateTo(text, GetCurrentLanguageCode());
}

// An entry that is missing and one that is empty look the same here, and both give the source
// text. Values are cut to the limits of GetProfileStringUtf8, so a long translation may come back
// shortened.
std::string TranslateTo(std::string_view text, std::string_view code)
{
    if (text.empty())
        return {};
    const std::string key = EscapeLanguageKey(text);
    const std::string file = GetLanguageFilePath(code);
    std::string value;
    GetProfileStringUtf8("Language", key, "", value, ValueBufferUnits, file);
    // The key is unescaped as well, so a backslash followed by n in the source text becomes a line
    // break whether or not a translation exists.
    return UnescapeLanguageValue(value.empty() ? key : value);
}

std::string TranslateString(int id) { return Translate(GetStringTableText(id)); }

std::string TranslateFormat(std::string_view format)
{
    if (format.empty())
        return {};
    return TranslateFormatTo(format, GetCurrentLanguageCode());
}

// Guards the arguments the caller will pass: a translation is used only if its conversions have
// the same spelling in the same order. For "%d of %s", a translation with "%s" before "%d" is
// rejected, since printf would read the wrong types.
std::string TranslateFormatTo(std::string_view format, std::string_view code)
{
    std::string translated = TranslateTo(format, code);
    // The fallback goes through the same escaping as TranslateTo, so it equals the result for a
    // text without a translation.
    if (FormatConversions(translated) != FormatConversions(format))
        return UnescapeLanguageValue(EscapeLanguageKey(format));
    return translated;
}

void GetLanguageNames(std::vector<std::string>& names)
{
    names.clear();
    pugi::xml_document doc;
    if (LoadLanguageList(doc)) {
        for (const pugi::xpath_node& node : ListedLanguages(doc))
            names.push_back(Trim(node.node().attribute("VALUE").value()));
    }
    // Callers get at least one name, even when the list is missing or holds no languages.
    if (names.empty())
        names.emplace_back(EnglishName);
}

// An unknown name gives the English code, so the result does not tell whether the name was listed.
std::string GetLanguageCodeByName(std::string_view name)
{
    pugi::xml_document doc;
    if (!LoadLanguageList(doc))
        return std::string(EnglishCode);
    const pugi::xml_node lang = FindLanguage(doc, "VALUE", name);
    return lang ? std::string(lang.attribute("ITEM").value()) : std::string(EnglishCode);
}

std::string GetLanguageNameByCode(std::string_view code)
{
    pugi::xml_document doc;
    if (!LoadLanguageList(doc))
        return std::string(EnglishName);
    const pugi::xml_node lang = FindLanguage(doc, "ITEM", code);
    return lang ? std::string(lang.attribute("VALUE").value()) : std::string(EnglishName);
}

// The capacity counts UTF-16 units including a terminator, so 1024 leaves 1023 for text. The byte
// limit applies first and is the tighter one for text outside ASCII: 600 two-byte characters are
// cut to 511. The result is the length in units, not in bytes.
int GetProfileStringUtf8(std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::string& out, std::size_t capacity,
                         const std::string& file)
{
    out.clear();
    if (capacity == 0)
        return 0;
    const std::string value = platform::IniFile::GetProfileString(file, section, key, defaultValue);
    out = CutToUtf16Units(CutUtf8Bytes(value, MaxValueBytes), capacity - 1);
    return static_cast<int>(Utf16Length(out));
}

int GetProfileSectionUtf8(std::string_view section, std::vector<std::string>& entries,
                          std::size_t capacity, const std::string& file)
{
    entries.clear();
    std::size_t used = 0;
    for (std::string& line : platform::IniFile::Read(file).GetSectionLines(section)) {
        const std::size_t units = Utf16Length(line) + 1;
        // Each line costs its units and a terminator, and one more unit is reserved to close the
        // list. With a capacity of 10, lines of 3 and 4 units just fit: 4 + 5 + 1. The first line
        // that does not fit ends the list; lines are not cut, and later shorter ones are not
        // tried.
        if (used + units + 1 > capacity)
            break;
        used += units;
        entries.push_back(std::move(line));
    }
    return static_cast<int>(used);
}

int WriteProfileStringUtf8(std::string_view section, std::string_view key, std::string_view value,
                           const std::string& file)
{
    platform::IniFile::Update(
        file, [&](platform::IniDocument& doc) { doc.SetString(section, key, value); }, 0644);
    return static_cast<int>(Utf16Length(value));
}

// An INI entry is a single line, so line breaks in a key are spelled out. Backslashes are left as
// they are.
std::string EscapeLanguageKey(std::string_view text)
{
    std::string key;
    key.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            key += "\\r";
        else if (c == '\n')
            key += "\\n";
        else
            key += c;
    }
    return key;
}

std::string UnescapeLanguageValue(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only these two pairs are converted. Other backslashes, including one at the very end,
        // are copied unchanged.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns the conversions in order for TranslateFormatTo to compare: "%5.2f%% of %s" gives "%5.2f"
// and "%s". A doubled percent sign takes no argument and is skipped.
std::vector<std::string> FormatConversions(std::string_view format)
{
    std::vector<std::string> conversions;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        // Flags, width, precision and length up to the conversion letter; the spelling is
        // compared as a whole.
        std::size_t end = i + 1;
        while (end < format.size() && !IsConversionEnd(format[end]) &&
               std::string_view("-+ #0'123456789.*$hlLqjztI").find(format[end]) !=
                   std::string_view::npos)
            ++end;
        // A conversion that breaks off is kept without a letter, so "100%" yields "%" and differs
        // from a text that has none.
        if (end < format.size() && IsConversionEnd(format[end]))
            ++end;
        conversions.emplace_back(format.substr(i, end - i));
        // The loop's own increment then moves to the first character after the conversion.
        i = end - 1;
    }
    return conversions;
}

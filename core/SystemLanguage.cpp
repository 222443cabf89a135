/*
 * Turns locale names such as "de_DE.UTF-8" into three-letter language codes from a fixed table,
 * and finds the code for the running system. The environment is asked first; the system locale
 * file is read only when that gives no code. Both sources use the same order of variables and the
 * same conversion. The path of the file is shared state behind a mutex.
 */
#include "core/SystemLanguage.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "core/TextConvert.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

namespace {

struct LocaleCode {
    std::string_view locale; // "ll" (any territory) or "ll_TT"
    std::string_view code;
};

// Territory rows come before the language's catch-all row.
constexpr std::array<LocaleCode, 74> g_LocaleCodes{{
    {"en_US", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"en_NZ", "ENZ"},
    {"en_IE", "ENI"}, {"en_ZA", "ENS"}, {"en", "ENU"},    {"de_DE", "DEU"}, {"de_AT", "DEA"},
    {"de_CH", "DES"}, {"de_LU", "DEL"}, {"de_LI", "DEC"}, {"de", "DEU"},    {"fr_FR", "FRA"},
    {"fr_BE", "FRB"}, {"fr_CA", "FRC"}, {"fr_CH", "FRS"}, {"fr_LU", "FRL"}, {"fr", "FRA"},
    {"es_ES", "ESN"}, {"es_MX", "ESM"}, {"es", "ESN"},    {"it_CH", "ITS"}, {"it", "ITA"},
    {"pt_BR", "PTB"}, {"pt_PT", "PTG"}, {"pt", "PTB"},    {"nl_BE", "NLB"}, {"nl", "NLD"},
    {"zh_CN", "CHS"}, {"zh_SG", "ZHI"}, {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"zh_MO", "ZHM"},
    {"zh", "CHS"},    {"sv_FI", "SVF"}, {"sv", "SVE"},    {"ja", "JPN"},    {"ko", "KOR"},
    {"ru", "RUS"},    {"pl", "PLK"},    {"da", "DAN"},    {"nb", "NOR"},    {"no", "NOR"},
    {"nn", "NON"},    {"fi", "FIN"},    {"cs", "CSY"},    {"sk", "SKY"},    {"hu", "HUN"},
    {"tr", "TRK"},    {"el", "ELL"},    {"he", "HEB"},    {"ar", "ARA"},    {"th", "THA"},
    {"vi", "VIT"},    {"uk", "UKR"},    {"bg", "BGR"},    {"ro", "ROM"},    {"hr", "HRV"},
    {"sl", "SLV"},    {"sr", "SRL"},    {"lt", "LTH"},    {"lv", "LVI"},    {"et", "ETI"},
    {"id", "IND"},    {"ms", "MSL"},    {"ca", "CAT"},    {"eu", "EUQ"},    {"is", "ISL"},
    {"fa", "FAR"},    {"hi", "HIN"},    {"ga", "IRE"},    {"be", "BEL"},
}};

std::mutex g_LocaleFileMutex;
std::string g_LocaleFile = "/etc/default/locale";

// Returns a copy, so the lock is not held while the file is read.
std::string LocaleFile()
{
    std::lock_guard lock(g_LocaleFileMutex);
    return g_LocaleFile;
}

// The first non-empty of LC_ALL, LC_MESSAGES and LANG, as the C library chooses them.
template <typename Lookup>
std::string FirstLocale(Lookup lookup)
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = lookup(name);
        if (!value.empty())
            return value;
    }
    return {};
}

} // namespace

// Returns an empty string for a locale without a row, which GetSystemLanguageCode takes as a sign
// to try its next source.
std::string LocaleToLanguageCode(std::string_view locale)
{
    // "ll_TT.codeset@modifier"
    const size_t end = locale.find_first_of(".@");
    if (end != std::string_view::npos)
        locale = locale.substr(0, end);
    // Without an underscore this is npos, and the substr below then takes the whole text as the
    // language.
    const size_t underscore = locale.find('_');
    const std::string language = ToLowerAscii(locale.substr(0, underscore));
    const std::string territory =
        underscore == std::string_view::npos ? "" : ToUpperAscii(locale.substr(underscore + 1));
    // "C" and "POSIX" name no language. "C.UTF-8" ends here too, as its codeset is already cut
    // off.
    if (language.empty() || language == "c" || language == "posix")
        return {};
    const std::string full = language + "_" + territory;
    for (const LocaleCode& row : g_LocaleCodes) {
        // One pass is enough because of the row order: "de_CH" meets its own row first and gives
        // "DES", while "de_BE" has none and falls to "de" with "DEU".
        if (row.locale == full || row.locale == language)
            return std::string(row.code);
    }
    return {};
}

std::string GetSystemLanguageCode()
{
    const std::string user = FirstLocale([](const char* name) {
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    });
    // The code is tested and not the name, so a user locale of "C" also leads on to the system
    // file.
    std::string code = LocaleToLanguageCode(user);
    if (!code.empty())
        return code;
    // The system default: shell-style "LANG=de_DE.UTF-8" lines, read with the INI rules
    // (values may be quoted) under a section of their own.
    std::string bytes;
    // An unreadable file is no error, just an unknown language.
    if (!platform::ReadWholeFile(LocaleFile(), bytes, 64u << 10))
        return {};
    const std::string defaults = "[locale]\n" + bytes;
    const platform::IniDocument doc = platform::IniDocument::Parse(defaults);
    const std::string system =
        FirstLocale([&](const char* name) { return doc.GetString("locale", name, ""); });
    return LocaleToLanguageCode(system);
}

void SetSystemLocaleFileForTest(std::string path)
{
    std::lock_guard lock(g_LocaleFileMutex);
    // An empty path restores the default file.
    g_LocaleFile = path.empty() ? "/etc/default/locale" : std::move(path);
}

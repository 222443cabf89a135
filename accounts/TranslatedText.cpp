/*
 * Fetches translations through an installable function and uses them as printf formats only after
 * comparing their conversions. A formatting call first gets a translation that agrees with the
 * English text, then checks that it also fits the arguments that overload passes. The function
 * pointer is the only shared state and is atomic.
 */
#include "accounts/TranslatedText.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

std::atomic<TranslateFunction> g_Translate{nullptr};

// Formats in two passes: the first only measures, the second writes. The conversions in format
// must already fit args, as nothing is checked here.
std::string FormatWith(const std::string& format, const auto&... args)
{
    const int needed = std::snprintf(nullptr, 0, format.c_str(), args...);
    // A negative result is a formatting error; the format itself is then returned unformatted.
    if (needed <= 0)
        return needed == 0 ? std::string() : format;
    // The extra byte holds the terminator snprintf writes; the returned string leaves it out.
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::snprintf(buffer.data(), buffer.size(), format.c_str(), args...);
    return std::string(buffer.data(), static_cast<std::size_t>(needed));
}

} // namespace

void SetTranslateFunction(TranslateFunction function) { g_Translate = function; }

std::string TranslateText(const std::string& english)
{
    // One load serves both the test and the call, so a change from another thread cannot come
    // between them.
    const TranslateFunction function = g_Translate.load();
    return function ? function(english) : english;
}

std::string FormatConversions(const std::string& format)
{
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        if (i < format.size() && format[i] == '%')
            continue;
        // Flags, width, precision and length are part of the conversion as written.
        std::string spec = "%";
        // Collects up to the conversion letter; l, h, j, z, t, q and L are length modifiers and do
        // not end it. "%5ld" is therefore kept whole and differs from "%d".
        while (i < format.size()) {
            const char c = format[i];
            spec += c;
            if ((c >= 'a' && c <= 'z' && c != 'l' && c != 'h' && c != 'j' && c != 'z' &&
                 c != 't' && c != 'q') ||
                (c >= 'A' && c <= 'Z' && c != 'L'))
                break;
            ++i;
        }
        out += spec;
    }
    return out;
}

std::string CheckedTranslation(const std::string& english)
{
    std::string translated = TranslateText(english);
    if (translated == english || FormatConversions(translated) == FormatConversions(english))
        return translated;
    return english;
}

std::string FormatTranslated(const std::string& english)
{
    // No arguments: the text is used as it is, never as a format.
    return CheckedTranslation(english);
}

std::string FormatTranslated(const std::string& english, const std::string& text)
{
    const std::string format = CheckedTranslation(english);
    // Only a plain "%s" fits the single argument; with anything else the English text is returned
    // as it stands.
    if (FormatConversions(format) != "%s")
        return english;
    return FormatWith(format, text.c_str());
}

std::string FormatTranslated(const std::string& english, const std::string& text, int number)
{
    const std::string format = CheckedTranslation(english);
    if (FormatConversions(format) != "%s%d")
        return english;
    return FormatWith(format, text.c_str(), number);
}

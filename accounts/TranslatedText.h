#pragma once
// Translated texts that are used as printf formats. A translation comes from a language file,
// which may be downloaded, so it is used as a format only when its conversions are exactly
// those of the English text (same specifiers, same order); otherwise the English text is used.
#include <string>

// The translation of an English text in the current language (the English text itself while no
// language is loaded). The language layer installs the real lookup.
using TranslateFunction = std::string (*)(const std::string& english);
void SetTranslateFunction(TranslateFunction function);
std::string TranslateText(const std::string& english);

// The conversion specifiers of a printf format in order, e.g. "%s%d" for "a %s b %5d";
// "%%" is no conversion.
std::string FormatConversions(const std::string& format);

// The format that is safe to use: the translation when its conversions equal the English
// text's, else the English text.
std::string CheckedTranslation(const std::string& english);

// Formats the (checked) translation of english with one text, or one text and one number.
std::string FormatTranslated(const std::string& english);
std::string FormatTranslated(const std::string& english, const std::string& text);
std::string FormatTranslated(const std::string& english, const std::string& text, int number);

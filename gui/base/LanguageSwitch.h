#pragma once
// A language chosen in the options applies to every open window at once, also to the dialogs
// that are still open behind the one where it was chosen: each dialog of the program puts
// itself into the new language (CDlgBasic::OnLanguageChanged), any other window its texts.
#include <QString>

// The language code (empty = "ENU") becomes current. The same language as the current one
// changes nothing.
void SwitchOpenWindowsLanguage(const QString& code);
// By the language's display name; its code is written as the current one.
void SetOpenWindowsLanguageByName(const QString& name);

#pragma once
// Defaults applied once per program version at the first GUI start: [System] Ver becomes the
// current version and [System] Language follows the user's locale; the engine is told to
// reload its settings (queued until the control client connects).
#include <QLocale>
#include <QString>

#include "core/ProgramVersion.h"

// The release ("8.0"): a new build of the same release is not a first start.
inline constexpr const char* SETTINGS_VERSION = TARVIXO_RELEASE_TEXT;

// "ChineseGB" for Simplified Chinese, "ChineseBig5" for Traditional Chinese, else "English".
QString LanguageForLocale(const QLocale& locale);
// True when the stored version is older than SETTINGS_VERSION (missing counts as older).
// Versions compare by their numbers, so a file of a newer version is left alone.
bool IsOlderSettingsVersion(const QString& stored);
// Writes the defaults into "Tarvixo.ini" and the loaded settings; the engine command's answer.
long ApplyFirstRunDefaults(const QLocale& locale);

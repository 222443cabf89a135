/*
 * Maps a locale to one of three language names, tells whether a stored version is behind the
 * program's, and writes both values as defaults. ApplyFirstRunDefaults changes the file first,
 * then the copy in memory, and asks the engine to reload last, so that the new values are already
 * on disk by then.
 */
#include "gui/main/FirstRunDefaults.h"

#include <QStringList>
#include <QVersionNumber>

#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "platform/IniFile.h"

QString LanguageForLocale(const QLocale& locale)
{
    if (locale.language() != QLocale::Chinese)
        return QStringLiteral("English");
    if (locale.script() == QLocale::TraditionalChineseScript)
        return QStringLiteral("ChineseBig5");
    if (locale.script() == QLocale::SimplifiedChineseScript)
        return QStringLiteral("ChineseGB");
    // Reached only when the script is neither Traditional nor Simplified; Chinese in a territory
    // not listed here gets ChineseGB.
    switch (locale.territory()) {
    case QLocale::Taiwan:
    case QLocale::HongKong:
    case QLocale::Macau: return QStringLiteral("ChineseBig5");
    default: return QStringLiteral("ChineseGB");
    }
}

bool IsOlderSettingsVersion(const QString& stored)
{
    const QVersionNumber current =
        QVersionNumber::fromString(QString::fromLatin1(SETTINGS_VERSION));
    const QVersionNumber found = QVersionNumber::fromString(stored.trimmed());
    // Empty or non-numeric text gives a null version and counts as older. With a current version
    // of 8.0, "7.9" is older, while "8.0" and "8.1" are not.
    return found.isNull() || QVersionNumber::compare(found, current) < 0;
}

long ApplyFirstRunDefaults(const QLocale& locale)
{
    const std::string ini = CSettings::GetIniPath();
    const std::string language = LanguageForLocale(locale).toStdString();
    platform::IniFile::Update(ini, [&](platform::IniDocument& doc) {
        doc.SetString("System", "Ver", SETTINGS_VERSION);
        doc.SetString("System", "Language", language);
    });
    // The loaded copy follows, so a later save does not put the old language back.
    g_Settings.Modify([&](SettingsData& data) { data.Language = language; });
    return EngineLink().ReloadSettings();
}

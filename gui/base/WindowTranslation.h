#pragma once
// Translation of windows through the program's own language files (core/Language.h).
//
// Each translated text remembers its English source in a property of its widget or action,
// and every translation starts from that source: switching between any two languages gives
// the same texts as opening the window in the new one. A text that the program set itself
// after a translation is turned back to English through the current file first.
//
// Translated: the window title, buttons (push, check, radio, tool), group box titles, labels,
// and the actions of the window's menu bar and menus. Edits, combo boxes, lists and other
// input controls keep their texts. Child windows (dialogs inside) are left to themselves.
#include <QList>
#include <QString>

#include <functional>

class QComboBox;
class QMenu;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// With tooltips, a text whose translation has several lines shows its first line and the
// whole translation as its tooltip.
void TranslateWindow(QWidget* window, bool withTooltips = false);
void TranslateMenu(QMenu* menu);
// Turns the window into the language code (empty = "ENU") and makes it current. The same
// language as the current one (case ignored) changes and writes nothing.
void SwitchWindowLanguage(QWidget* window, const QString& newCode);
// The same for several windows at once, each put into the new language by translate (after
// the language became current). False when the language was current already.
bool SwitchLanguage(const QList<QWidget*>& windows, const QString& newCode,
                    const std::function<void(QWidget*)>& translate);
// The open windows (shown or hidden) that TranslateWindow has translated.
QList<QWidget*> TranslatedWindows();
// Whether the window was translated with tooltips.
bool IsTranslatedWithTooltips(const QWidget* window);
void SwitchMenuLanguage(QMenu* menu, const QString& newCode);
// The English text behind a text shown in the current language (the first entry of the
// current file whose translation it is), translated into newCode; unchanged when none is.
QString RetranslateText(const QString& shown, const QString& newCode);
// Switches to the language with that display name and writes its code.
void SetLanguageByName(QWidget* window, const QString& name);
// Lists every language and selects the current one.
void FillLanguageCombo(QComboBox* combo);
// Selects the item that begins with the current language's name, else "English".
void SelectCurrentLanguage(QComboBox* combo);

// '|'-separated string-table texts for columns, tabs and toolbar buttons.
void TranslateListHeader(QTreeWidget* list, int stringId);
void TranslateTabTexts(QTabWidget* tabs, int stringId);
// One part a toolbar action, in order (separators count); an empty part makes its button 8
// pixels wide and leaves its text. Each action keeps its English part as its source, so later
// translations and switches of the window start from it.
void TranslateToolbarTexts(QToolBar* toolbar, int stringId);

// Tree items keep their English text like widgets do (first column). Without a code the item
// and every item below it are translated from English into the current language; with a code
// their texts, shown in the current language, are turned into that language.
void TranslateTreeItems(QTreeWidgetItem* item, const QString& newCode = QString());
// Every item of the tree, as TranslateTreeItems. Windows do not translate trees on their own:
// a tree widget may hold data (names, addresses) rather than the program's texts.
void TranslateTreeView(QTreeWidget* tree, const QString& code = QString());
// The column names of a '|'-separated text for a list of count columns: the last part needs
// no closing '|', and columns past the parts are named again from the first part on (after
// one empty name when the text ends in '|').
QStringList SplitListHeader(const QString& text, int count);
// The parts of text that end in a '|', at most count; a part after the last '|' is not used.
QStringList SplitClosedParts(const QString& text, int count);

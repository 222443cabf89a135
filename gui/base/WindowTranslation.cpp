/*
 * Translates the texts of windows, menus, toolbars, lists and trees in place and lets them change
 * language while they are shown. Each text is reached through a TextSlot, which also remembers its
 * English source and the text last shown. Translation goes from the English source to the current
 * language. A switch therefore has a fixed order: refresh the sources while the old language is
 * still current, set the new code, then translate. RetranslateText finds a source by searching the
 * current language's file backwards, so it fails to match once the code has changed too early.
 */
#include "gui/base/WindowTranslation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariant>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/Language.h"
#include "core/StringTable.h"

namespace {

QString FromView(std::string_view text)
{
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Property names: the English source of a text, and the text this code last put there (a
// different text means the program replaced it).
constexpr const char* SOURCE_TEXT = "tarvixoSourceText";
constexpr const char* SHOWN_TEXT = "tarvixoShownText";
constexpr const char* SOURCE_TITLE = "tarvixoSourceTitle";
constexpr const char* SHOWN_TITLE = "tarvixoShownTitle";
constexpr const char* WITH_TOOLTIPS = "tarvixoTranslatedWithTooltips";
constexpr const char* OWN_TOOLTIP = "tarvixoTooltipFromTranslation";
constexpr int EMPTY_TOOLBAR_PART_WIDTH = 8;

QString FromStd(const std::string& text) { return QString::fromStdString(text); }
std::string ToStd(const QString& text) { return text.toStdString(); }

// Where a translatable text lives: a getter and a setter, and where the text's English source
// and the text last shown are remembered (Mark 0 and 1).
struct TextSlot {
    std::function<QVariant(int mark)> ReadMark;
    std::function<void(int mark, const QVariant& value)> WriteMark;
    std::function<QString()> Get;
    std::function<void(const QString&)> Set;
};
constexpr int SOURCE_MARK = 0;
constexpr int SHOWN_MARK = 1;

// A text whose marks are properties of an object.
TextSlot ObjectSlot(QObject* owner, const char* sourceProperty, const char* shownProperty,
                    std::function<QString()> get, std::function<void(const QString&)> set)
{
    // The lambdas copy the owner pointer and the property name pointers, so a slot must not
    // outlive its owner, and the names must be constants that stay in place.
    return {[=](int mark) {
                return owner->property(mark == SOURCE_MARK ? sourceProperty : shownProperty);
            },
            [=](int mark, const QVariant& value) {
                owner->setProperty(mark == SOURCE_MARK ? sourceProperty : shownProperty, value);
            },
            std::move(get), std::move(set)};
}

// The English text behind what the slot shows now, remembered in the slot. A text seen for the
// first time is English (it comes from the form) unless firstShownTranslated says it is shown
// in the current language.
QString EnglishSource(const TextSlot& slot, bool firstShownTranslated = false)
{
    // Three cases. With no source yet, the text is taken as English, or looked up when
    // firstShownTranslated is set. If the text is still the one last shown, the remembered source
    // holds: "File" shown as "Datei" stays "File". Otherwise the program has replaced the text,
    // and its English is looked up in the current language's file.
    const QString current = slot.Get();
    const QVariant source = slot.ReadMark(SOURCE_MARK);
    const QVariant shown = slot.ReadMark(SHOWN_MARK);
    QString english;
    if (!source.isValid())
        english = firstShownTranslated ? RetranslateText(current, QStringLiteral("ENU")) : current;
    else if (shown.toString() == current)
        english = source.toString();
    else
        english = RetranslateText(current, QStringLiteral("ENU"));
    // Both marks are written together, so that a second call with an unchanged text takes the
    // remembered source and skips the lookup.
    slot.WriteMark(SOURCE_MARK, english);
    slot.WriteMark(SHOWN_MARK, current);
    return english;
}

void Show(const TextSlot& slot, const QString& text)
{
    slot.Set(text);
    // This mark is how EnglishSource later tells a text put here from one the program has set
    // since.
    slot.WriteMark(SHOWN_MARK, text);
}

// Widgets of window itself: not those of a window inside it (a child dialog, a popup).
std::vector<QWidget*> OwnWidgets(QWidget* window)
{
    std::vector<QWidget*> own;
    const auto all = window->findChildren<QWidget*>();
    for (QWidget* widget : all) {
        bool inner = false;
        // The walk starts at the widget itself and goes up to window; a separate window or a menu
        // on the way means the widget belongs to that one.
        for (QWidget* up = widget; up && up != window; up = up->parentWidget()) {
            if (up->isWindow() || qobject_cast<QMenu*>(up)) {
                inner = true;
                break;
            }
        }
        if (!inner)
            own.push_back(widget);
    }
    return own;
}

// The text slots of a widget that translation visits (none for input controls).
std::vector<TextSlot> SlotsOf(QWidget* widget)
{
    std::vector<TextSlot> found;
    // A tool button shows its action's text; the action is translated instead.
    if (auto* tool = qobject_cast<QToolButton*>(widget); tool && tool->defaultAction())
        return found;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        found.push_back(ObjectSlot(
            button, SOURCE_TEXT, SHOWN_TEXT, [button] { return button->text(); },
            [button](const QString& t) { button->setText(t); }));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        // A label without text, such as one with a picture, is passed over unless it had a text
        // that was translated before.
        if (!label->text().isEmpty() || label->property(SOURCE_TEXT).isValid())
            found.push_back(ObjectSlot(
                label, SOURCE_TEXT, SHOWN_TEXT, [label] { return label->text(); },
                [label](const QString& t) { label->setText(t); }));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        found.push_back(ObjectSlot(
            group, SOURCE_TEXT, SHOWN_TEXT, [group] { return group->title(); },
            [group](const QString& t) { group->setTitle(t); }));
    }
    return found;
}

TextSlot TitleSlot(QWidget* window)
{
    return ObjectSlot(
        window, SOURCE_TITLE, SHOWN_TITLE, [window] { return window->windowTitle(); },
        [window](const QString& t) { window->setWindowTitle(t); });
}

TextSlot ActionSlot(QAction* action)
{
    return ObjectSlot(
        action, SOURCE_TEXT, SHOWN_TEXT, [action] { return action->text(); },
        [action](const QString& t) { action->setText(t); });
}

QString TranslateCurrent(const QString& english)
{
    return english.isEmpty() ? english : FromStd(Translate(ToStd(english)));
}

void TranslateSlot(const TextSlot& slot, QWidget* tooltipOwner, bool withTooltips)
{
    const QString english = EnglishSource(slot);
    if (english.isEmpty())
        return;
    const QString translated = TranslateCurrent(english);
    // A translation can hold a short text and, after a line feed, more for the tooltip.
    // "Save\nSaves the file" shows "Save" on the widget and both lines in its tooltip. Without
    // tooltips the whole translation is shown as the text.
    const qsizetype lineFeed = translated.indexOf('\n');
    if (withTooltips && tooltipOwner && lineFeed >= 0) {
        Show(slot, translated.left(lineFeed));
        tooltipOwner->setToolTip(translated);
        tooltipOwner->setProperty(OWN_TOOLTIP, true);
        return;
    }
    Show(slot, translated);
    // A tooltip of an earlier language goes; one that the form gave stays.
    if (tooltipOwner && tooltipOwner->property(OWN_TOOLTIP).toBool()) {
        tooltipOwner->setToolTip(QString());
        tooltipOwner->setProperty(OWN_TOOLTIP, false);
    }
}

// Does two things: it translates the titles on the menu bar itself and returns the menus below
// them, which the caller still has to translate.
std::vector<QMenu*> WindowMenus(QWidget* window)
{
    std::vector<QMenu*> menus;
    for (QMenuBar* bar : window->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
        for (QAction* action : bar->actions()) {
            if (action->isSeparator() || action->text().isEmpty())
                continue;
            TranslateSlot(ActionSlot(action), nullptr, false);
            if (action->menu())
                menus.push_back(action->menu());
        }
    }
    return menus;
}

// The actions of the window's toolbars (their buttons show the actions' texts).
std::vector<QAction*> ToolbarActions(QWidget* window)
{
    // An action can sit in a menu and on a toolbar and so be visited twice. The second visit finds
    // its text unchanged since the first and starts from the same source.
    std::vector<QAction*> actions;
    for (QWidget* widget : OwnWidgets(window)) {
        if (auto* bar = qobject_cast<QToolBar*>(widget)) {
            for (QAction* action : bar->actions()) {
                if (!action->isSeparator() && !action->text().isEmpty())
                    actions.push_back(action);
            }
        }
    }
    return actions;
}

// Remembers the English source of every text in the window while the current language is
// still the one they are shown in.
void RefreshMenuSources(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->text().isEmpty())
            continue;
        EnglishSource(ActionSlot(action));
        if (action->menu())
            RefreshMenuSources(action->menu());
    }
}

void RefreshWindowSources(QWidget* window)
{
    // A title without a remembered source has not been translated yet; it is left alone and still
    // counts as English on its first translation.
    if (window->property(SOURCE_TITLE).isValid())
        EnglishSource(TitleSlot(window));
    for (QWidget* widget : OwnWidgets(window)) {
        for (const TextSlot& slot : SlotsOf(widget)) {
            // The same holds for widgets. Actions below have no such check: one seen for the first
            // time is recorded with its present text as English.
            if (widget->property(SOURCE_TEXT).isValid())
                EnglishSource(slot);
        }
    }
    for (QMenuBar* bar : window->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
        for (QAction* action : bar->actions()) {
            if (action->isSeparator() || action->text().isEmpty())
                continue;
            EnglishSource(ActionSlot(action));
            if (action->menu())
                RefreshMenuSources(action->menu());
        }
    }
    for (QAction* action : ToolbarActions(window))
        EnglishSource(ActionSlot(action));
}

bool SameCode(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString NormalisedCode(const QString& code)
{
    // An empty code means English, so a switch to it compares equal when ENU is already current.
    return code.isEmpty() ? QStringLiteral("ENU") : code;
}

// The combo box's select-string search from index 0: the items after the first, then the
// first; case-insensitive prefix match.
int FindPrefixFromSecond(const QComboBox* combo, const QString& prefix)
{
    const int count = combo->count();
    for (int step = 1; step <= count; ++step) {
        // With three items the steps 1, 2, 3 visit the indexes 1, 2, 0. An empty combo box skips
        // the loop, so there is no division by zero.
        const int index = step % count;
        if (combo->itemText(index).startsWith(prefix, Qt::CaseInsensitive))
            return index;
    }
    return -1;
}

// The first column of a tree item; its marks are data of the item.
TextSlot TreeItemSlot(QTreeWidgetItem* item)
{
    // Tree items are not QObjects and have no properties, so the marks go into two data roles,
    // indexed by SOURCE_MARK and SHOWN_MARK. They lie above Qt::UserRole itself, which stays free
    // for the item's own data.
    constexpr int MARK_ROLES[] = {Qt::UserRole + 0x5401, Qt::UserRole + 0x5402};
    return {[item, MARK_ROLES](int mark) { return item->data(0, MARK_ROLES[mark]); },
            [item, MARK_ROLES](int mark, const QVariant& value) {
                item->setData(0, MARK_ROLES[mark], value);
            },
            [item] { return item->text(0); }, [item](const QString& t) { item->setText(0, t); }};
}

} // namespace

void TranslateWindow(QWidget* window, bool withTooltips)
{
    if (!window)
        return;
    // The property serves twice: its value is the tooltip choice that a later language switch
    // repeats, and its mere presence, even as false, marks the window as translated for
    // TranslatedWindows.
    window->setProperty(WITH_TOOLTIPS, withTooltips);
    TranslateSlot(TitleSlot(window), nullptr, false);
    for (QWidget* widget : OwnWidgets(window)) {
        for (const TextSlot& slot : SlotsOf(widget))
            TranslateSlot(slot, widget, withTooltips);
    }
    for (QMenu* menu : WindowMenus(window))
        TranslateMenu(menu);
    for (QAction* action : ToolbarActions(window))
        TranslateSlot(ActionSlot(action), nullptr, false);
}

void TranslateMenu(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        // Separators and items without text are passed over with their submenus.
        if (action->isSeparator() || action->text().isEmpty())
            continue;
        TranslateSlot(ActionSlot(action), nullptr, false);
        if (action->menu())
            TranslateMenu(action->menu());
    }
}

void SwitchWindowLanguage(QWidget* window, const QString& newCode)
{
    if (!window)
        return;
    // Each window is translated again with the tooltip choice of its last translation; one that
    // was not translated before gets no tooltips.
    SwitchLanguage({window}, newCode,
                   [](QWidget* w) { TranslateWindow(w, IsTranslatedWithTooltips(w)); });
}

bool SwitchLanguage(const QList<QWidget*>& windows, const QString& newCode,
                    const std::function<void(QWidget*)>& translate)
{
    const QString code = NormalisedCode(newCode);
    // With the code already current nothing is refreshed or translated, and false tells the caller
    // so.
    if (SameCode(FromStd(GetCurrentLanguageCode()), code))
        return false;
    // Every window's sources first, while all of them still show the old language.
    for (QWidget* window : windows)
        RefreshWindowSources(window);
    // The code changes between the two loops: the first one searches the old language's file, the
    // second translates into the new language. The windows must not be null, as both loops use
    // them directly.
    SetCurrentLanguageCode(ToStd(code));
    for (QWidget* window : windows)
        translate(window);
    return true;
}

QList<QWidget*> TranslatedWindows()
{
    QList<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->property(WITH_TOOLTIPS).isValid())
            windows.append(window);
    return windows;
}

bool IsTranslatedWithTooltips(const QWidget* window)
{
    return window->property(WITH_TOOLTIPS).toBool();
}

void SwitchMenuLanguage(QMenu* menu, const QString& newCode)
{
    const QString code = NormalisedCode(newCode);
    if (!menu || SameCode(FromStd(GetCurrentLanguageCode()), code))
        return;
    RefreshMenuSources(menu);
    SetCurrentLanguageCode(ToStd(code));
    TranslateMenu(menu);
}

QString RetranslateText(const QString& shown, const QString& newCode)
{
    if (shown.isEmpty())
        return {};
    // The section is compared in its escaped form, so the shown text is escaped once here and the
    // entries need no unescaping until one matches.
    const std::string key = EscapeLanguageKey(ToStd(shown));
    std::vector<std::string> entries;
    // The whole section is searched: language files are far larger than any fixed buffer.
    GetProfileSectionUtf8("Language", entries, std::numeric_limits<std::size_t>::max() / 2,
                          GetLanguageFilePath(GetCurrentLanguageCode()));
    for (const std::string& entry : entries) {
        // An entry is split at its first equals sign into English key and translation; without one
        // the whole entry counts as a translation with an empty key.
        const std::size_t equals = entry.find('=');
        const std::string english =
            equals == std::string::npos ? std::string() : entry.substr(0, equals);
        const std::string value = equals == std::string::npos ? entry : entry.substr(equals + 1);
        // The first match wins. When two English texts share a translation, the lookup cannot tell
        // them apart, which is why a remembered source is preferred to it.
        if (value == key)
            return FromStd(TranslateTo(UnescapeLanguageValue(english), ToStd(newCode)));
    }
    // A text with no entry comes back unchanged, so a file name or number that the program shows
    // passes through as it is.
    return shown;
}

void SetLanguageByName(QWidget* window, const QString& name)
{
    const std::string code = GetLanguageCodeByName(ToStd(name));
    // The switch comes before the code is set below; the other way round it would find the code
    // already current and translate nothing. The second call still sets the language when window
    // is null.
    SwitchWindowLanguage(window, FromStd(code));
    SetCurrentLanguageCode(code);
}

void FillLanguageCombo(QComboBox* combo)
{
    if (!combo)
        return;
    combo->clear();
    std::vector<std::string> names;
    GetLanguageNames(names);
    for (const std::string& name : names)
        combo->addItem(FromStd(name));
    // The first item added to an empty combo box becomes the current one, so the right language is
    // selected only after all names are in.
    SelectCurrentLanguage(combo);
}

void SelectCurrentLanguage(QComboBox* combo)
{
    if (!combo || combo->count() == 0)
        return;
    int index = FindPrefixFromSecond(combo, FromStd(GetCurrentLanguageName()));
    // If neither the current language nor English is listed, the selection stays as it was.
    if (index < 0)
        index = FindPrefixFromSecond(combo, QStringLiteral("English"));
    if (index >= 0)
        combo->setCurrentIndex(index);
}

QStringList SplitListHeader(const QString& text, int count)
{
    QStringList names;
    qsizetype start = 0;
    // Gives exactly count names. The text after the last bar is a name too, and after it reading
    // starts again at the front: "Name|Size" for three columns gives "Name", "Size", "Name".
    for (int column = 0; column < count; ++column) {
        const qsizetype bar = text.indexOf('|', start);
        if (bar >= 0) {
            names.append(text.mid(start, bar - start));
            start = bar + 1;
        } else {
            names.append(text.mid(start));
            start = 0;
        }
    }
    return names;
}

QStringList SplitClosedParts(const QString& text, int count)
{
    QStringList parts;
    qsizetype start = 0;
    for (int index = 0; index < count; ++index) {
        // Only a part closed by a bar counts: "A|B|" gives two parts, while "A|B" gives just "A".
        // The result can be shorter than count, and the callers then leave the remaining tabs or
        // buttons as they are.
        const qsizetype bar = text.indexOf('|', start);
        if (bar < 0)
            break;
        parts.append(text.mid(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

void TranslateListHeader(QTreeWidget* list, int stringId)
{
    if (!list)
        return;
    // There is one name for each existing column, since setHeaderLabels would add columns for a
    // longer list.
    const QStringList names =
        SplitListHeader(FromStd(TranslateString(stringId)), list->columnCount());
    list->setHeaderLabels(names);
}

void TranslateTabTexts(QTabWidget* tabs, int stringId)
{
    if (!tabs)
        return;
    const QStringList parts = SplitClosedParts(FromStd(TranslateString(stringId)), tabs->count());
    for (int index = 0; index < parts.size(); ++index)
        tabs->setTabText(index, parts[index]);
}

void TranslateToolbarTexts(QToolBar* toolbar, int stringId)
{
    if (!toolbar)
        return;
    const QList<QAction*> actions = toolbar->actions();
    const int count = static_cast<int>(actions.size());
    const QStringList parts = SplitClosedParts(FromStd(TranslateString(stringId)), count);
    // Parts are matched to actions by position, separators included, so the translated and the
    // English string must list the buttons in the same order.
    const QStringList english = SplitClosedParts(FromView(GetStringTableText(stringId)), count);
    for (int index = 0; index < parts.size(); ++index) {
        QAction* action = actions[index];
        // An empty part keeps its place in the count: "New||Open|" leaves the second action's text
        // alone and makes its widget 8 pixels wide.
        if (parts[index].isEmpty()) {
            if (QWidget* button = toolbar->widgetForAction(action))
                button->setFixedWidth(EMPTY_TOOLBAR_PART_WIDTH);
            continue;
        }
        // The English part is the text's source: later translations of the window start there.
        const TextSlot slot = ActionSlot(action);
        // Written directly, because the action's present text need not be the English one. If the
        // English string has fewer parts, the translated part stands in as the source.
        slot.WriteMark(SOURCE_MARK, english.value(index, parts[index]));
        Show(slot, parts[index]);
    }
}

void TranslateTreeItems(QTreeWidgetItem* item, const QString& newCode)
{
    if (!item)
        return;
    const TextSlot slot = TreeItemSlot(item);
    // With a code the item holds a text of the current language, which is turned into that code.
    const QString english = EnglishSource(slot, !newCode.isNull());
    if (!english.isEmpty())
        Show(slot, newCode.isNull() ? TranslateCurrent(english)
                                    : FromStd(TranslateTo(ToStd(english), ToStd(newCode))));
    // The children are visited even when this item has no text.
    for (int child = 0; child < item->childCount(); ++child)
        TranslateTreeItems(item->child(child), newCode);
}

void TranslateTreeView(QTreeWidget* tree, const QString& code)
{
    if (!tree)
        return;
    for (int index = 0; index < tree->topLevelItemCount(); ++index)
        TranslateTreeItems(tree->topLevelItem(index), code);
}

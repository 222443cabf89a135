#pragma once
// The options sheet: one tab per page (Dial-up, Cache, Cascading, Log, Mail, Networks,
// Others); "Customize" opens the dialog of the remaining settings. Every page is filled from
// the settings when the sheet is made. A page holding a value that cannot be stored keeps
// itself in front when it is left and when OK is pressed; OK switches to the chosen language.
// The caller stores the pages back (Store) unless the sheet was cancelled.
#include <memory>
#include <vector>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgAdvanced;
}

class CAdvPage;
class CDlgAdvOthers;
struct SettingsData;

class CDlgAdvanced : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgAdvanced(QWidget* parent = nullptr);
    ~CDlgAdvanced() override;

    void accept() override;
    void OnLanguageChanged() override;
    // Every page's values, shown or not.
    void Store(SettingsData& data) const;

    // The page of that object name ("DlgAdvLog", ...), or null.
    CAdvPage* Page(const QString& name) const;
    void ShowPage(const QString& name);

private:
    void OnPageChanged(int index);
    void TranslatePageTitles();

    std::unique_ptr<Ui::DlgAdvanced> m_ui;
    std::vector<CAdvPage*> m_pages;
    CDlgAdvOthers* m_others = nullptr;
    int m_shownPage = 0;
};

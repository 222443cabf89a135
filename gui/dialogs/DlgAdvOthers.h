#pragma once
// The Others page: the program's language, remote administration with its port, the
// administrator password and when it is asked for, automatic updates, and the lock-out after
// failed password checks. The chosen language is applied by the sheet's OK. "Download" fetches
// the language files again and "Update Now" starts the update check.
#include <memory>

#include "gui/dialogs/AdvPage.h"

namespace Ui {
class DlgAdvOthers;
}

class CDlgAdvOthers : public CAdvPage {
    Q_OBJECT
public:
    explicit CDlgAdvOthers(QWidget* parent = nullptr);
    ~CDlgAdvOthers() override;

    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;
    bool OnKillActive() override;

    // The language's display name chosen in the list, empty when none is.
    QString ChosenLanguage() const;

private:
    void ApplyEnableRules();
    void DownloadLanguages();
    void SortLanguages();

    std::unique_ptr<Ui::DlgAdvOthers> m_ui;
};

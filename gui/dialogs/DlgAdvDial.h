#pragma once
// The Dial-up page: the dial-up entry (a pppd peer), its user name and password, the idle
// hang-up, and which services dial on demand.
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/dialogs/AdvPage.h"

namespace Ui {
class DlgAdvDial;
}

class CDlgAdvDial : public CAdvPage {
    Q_OBJECT
public:
    // Where the entry names come from; tests replace it, an empty function restores the
    // system's peers.
    using EntrySource = std::function<std::vector<std::string>()>;
    static void SetEntrySource(EntrySource source);

    explicit CDlgAdvDial(QWidget* parent = nullptr);
    ~CDlgAdvDial() override;

    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;
    bool OnKillActive() override;

private:
    void ApplyEnableRule();

    std::unique_ptr<Ui::DlgAdvDial> m_ui;
    // The entry to store: the loaded one until an entry of the list is chosen.
    QString m_entry;
};

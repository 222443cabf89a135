#pragma once
// The port map editor. The rows of its list are the working copy of the map table; the edit
// fields below it add or change a row, and OK writes the rows into the settings (nothing is
// written on Cancel). Source Host and Change Host belong to HTTP maps only and are hidden for
// the other types.
#include <memory>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgMap;
}

struct SettingsData;

class CDlgMap : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgMap(QWidget* parent = nullptr);
    ~CDlgMap() override;

    bool OnCommand(int commandId) override;
    void accept() override;

    // The rows as map entries (at most the table's capacity), as OK stores them.
    void StoreRows(SettingsData& data) const;

private:
    void LoadRows(const SettingsData& data);
    void ApplyTypeRule();
    void ShowSelectedRow();
    // The edit fields as one row's cell texts; false when the type or a port is missing.
    bool ReadFields(QStringList& cells) const;
    void AddRow();
    void ModifyRow();
    void DeleteRows();
    void ResetFields();

    std::unique_ptr<Ui::DlgMap> m_ui;
};

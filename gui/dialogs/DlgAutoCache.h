#pragma once
// The auto-cache list: URLs with a weekday and a start time, kept in "autocache.csv" of the
// program folder. The rows live in the list between opening and OK; OK writes the file (and
// stays open, saying so, when it cannot), Cancel drops every change. Reset empties the URL;
// Add appends and Modify replaces the selected row with the fields, unless the URL is empty;
// Delete removes the selected row; choosing a row shows it in the fields.
#include <QString>

#include <memory>

#include "gui/base/DlgBasic.h"
#include "gui/dialogs/AutoCacheFile.h"

namespace Ui {
class DlgAutoCache;
}
class QTreeWidgetItem;

class CDlgAutoCache : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgAutoCache(QWidget* parent = nullptr);
    ~CDlgAutoCache() override;

    bool OnCommand(int commandId) override;
    void accept() override;

    // The rows as the list holds them.
    std::vector<AutoCacheRow> Rows() const;

protected:
    void OnInitDialog() override;

private:
    void OnReset();
    void OnAdd();
    void OnModify();
    void OnDelete();
    void ShowSelectedRow();
    // Fills a row from the fields; false (row unchanged) when the URL is empty.
    bool StoreFields(QTreeWidgetItem* item);
    void FillItem(QTreeWidgetItem* item, const AutoCacheRow& row);
    QTreeWidgetItem* SelectedItem() const;

    std::unique_ptr<Ui::DlgAutoCache> m_ui;
};

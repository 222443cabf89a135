#pragma once
// The list of web filters: per filter a site list (permitted or forbidden sites, or the path of
// a file of them) with its DNS servers, forbidden URL items and forbidden content words, each
// with its switch. A list's field is enabled while its switch is on ("..." always is). After
// OK the caller takes the list back with Filters() and renumbers its accounts' references with
// IndexRemap() (see CListEditorBase).
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountRecord.h"
#include "gui/dialogs/ListEditorBase.h"

namespace Ui {
class DlgWebFilter;
}

class CDlgWebFilter : public CListEditorBase {
    Q_OBJECT
public:
    explicit CDlgWebFilter(QWidget* parent = nullptr);
    ~CDlgWebFilter() override;

    // The list to edit and the filter to show first (clamped to the list).
    void SetFilters(std::vector<WebFilterRecord> filters, int current = 0);
    const std::vector<WebFilterRecord>& Filters() const { return m_filters; }

    bool OnCommand(int commandId) override;
    void OnBrowseSiteFile();
    void RefreshEnabled();

protected:
    int RecordCount() const override { return static_cast<int>(m_filters.size()); }
    std::string RecordName(int index) const override { return m_filters[index].Name; }
    void AppendRecord() override { m_filters.emplace_back(); }
    void EraseRecord(int index) override { m_filters.erase(m_filters.begin() + index); }
    void LoadFields(int index) override;
    void LoadNewFields() override;
    void StoreFields(int index) override;
    void ReadControls() override;
    void ShowControls() override;
    std::string NewNamePrefix() const override { return "WebFilter-"; }

private:
    std::unique_ptr<Ui::DlgWebFilter> m_ui;
    std::vector<WebFilterRecord> m_filters;
    // The shown filter apart from its name.
    WebFilterRecord m_fields;
};

#pragma once
// Traffic per account from the daily traffic files of the log folder: today's at opening, the
// sum over the chosen days on "List Data", and the list exported as CSV. It reads files only;
// its openers have the engine write today's file first.
#include <QString>

#include <memory>
#include <vector>

#include "gui/base/DlgBasic.h"
#include "gui/dialogs/TrafficTotals.h"

namespace Ui {
class DlgNetworkTraffic;
}
class QTreeWidget;

class CDlgNetworkTraffic : public CDlgBasic {
    Q_OBJECT
public:
    enum : int {
        IDC_EXPORT = 1111,
        IDC_LIST_DATA = 1112,
    };

    explicit CDlgNetworkTraffic(QWidget* parent = nullptr);
    ~CDlgNetworkTraffic() override;

    bool OnCommand(int commandId) override;

    void ListData();
    void Export();
    // Replaces the rows with the totals in order.
    void ShowTotals(const std::vector<TrafficTotal>& totals);
    void SetRange(const QString& start, const QString& end);

    QTreeWidget* List() const;
    QString StartText() const { return m_start; }
    QString EndText() const { return m_end; }

protected:
    void OnInitDialog() override;

private:
    void OnHeaderClicked(int column);

    std::unique_ptr<Ui::DlgNetworkTraffic> m_ui;
    QString m_start;
    QString m_end;
};

// The way the windows open the traffic statistics: modal, after the engine wrote today's
// traffic file.
void ShowTrafficStatistics(QWidget* parent = nullptr);

#pragma once
// The Log page: where and how the access log is kept, flow statistics, and the commands that
// open, clear and export today's log.
#include <memory>
#include <string>

#include "gui/dialogs/AdvPage.h"

namespace Ui {
class DlgAdvLog;
}

class CDlgAdvLog : public CAdvPage {
    Q_OBJECT
public:
    explicit CDlgAdvLog(QWidget* parent = nullptr);
    ~CDlgAdvLog() override;

    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;
    bool OnKillActive() override;

    void ChooseLogFolder();
    void ClearLogs();
    void OpenTodaysLog();
    // The engine writes today's traffic file, then the traffic window shows it.
    void ShowFlowStats();
    void ExportTodaysLog();

private:
    void ApplyEnableRule();
    std::string TodaysLogPath() const;

    std::unique_ptr<Ui::DlgAdvLog> m_ui;
};
